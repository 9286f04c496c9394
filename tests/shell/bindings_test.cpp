// The JSON mapping of bound operations: results, errors and argument checking.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/bindings.h"
#include "shell/engine.h"

namespace {

using nlohmann::json;

// Stands for an operation's own struct type; it reaches JSON only through the to_json below.
struct Record {
    std::string a, b;
};
// nlohmann::json finds this by argument-dependent lookup, so it has to stay in the same namespace
// as Record.
void to_json(json& j, const Record& r) {
    j = json{{"a", r.a}, {"b", r.b}};
}

// The object whose methods get bound. Each method has a signature or outcome that the mapping must
// handle, and the returned strings are built so that a swapped, lost or altered argument shows in
// the result.
struct Fixture {
    std::string Echo(std::string s) { return s; }
    std::string Three(std::string s, bool flag, int n) {
        return s + (flag ? "+" : "-") + std::to_string(n);
    }
    // Three outcomes are possible in this type: an error, a success without a list, and a success
    // with one. The first is covered by Fail, the other two here.
    std::expected<std::optional<std::vector<Record>>, std::string> List(bool some) {
        if (!some) {
            // This is a success holding an empty optional, not an error, so the caller gets null
            // rather than a rejection.
            return std::nullopt;
        }
        return std::vector<Record>{{"1", "2"}};
    }
    std::expected<std::vector<std::string>, std::string> Fail() {
        return std::unexpected(std::string("open /nope: No such file or directory"));
    }
    std::expected<void, std::string> Nothing(bool fail) {
        if (fail) {
            return std::unexpected(std::string("format failed: busy"));
        }
        return {};
    }
    void Plain() {}
    // A trailing optional argument, as an operation that grew one.
    std::string Grown(std::string s, std::optional<bool> flag) {
        // The three marks keep an absent flag ("?") apart from a given false ("-"), which a plain
        // bool could not do.
        return s + (flag ? (*flag ? "+" : "-") : "?");
    }
    // The narrow type gives the range check something to refuse: 300 is above 255 and -1 is below
    // 0, though both are integers.
    std::uint8_t Small(std::uint8_t v) { return v; }
    std::string Join(std::vector<std::string> items) {
        std::string out;
        for (const auto& item : items) {
            // The brackets show where each item begins and ends, so order and boundaries can both
            // be checked in one string.
            out += "[" + item + "]";
        }
        return out;
    }
    std::string Throws() { throw std::runtime_error("boom"); }
};

// Builds the argument array of a call, one element per parameter.
template <class... T>
json args(T&&... items) {
    // json::array is needed here because a braced json list turns into an object when its elements
    // are all pairs starting with a string: the single argument ["/dev/sdb", "/dev/sdc"] would
    // become {"/dev/sdb": "/dev/sdc"}.
    return json::array({json(std::forward<T>(items))...});
}

// Calls each binding's handler directly, without a Dispatcher, and compares the JSON of the
// successful result. An operation with nothing to return still succeeds, with null. A trailing
// optional may be left out or passed as null, and the method sees an empty optional both ways.
TEST(Bindings, ResultsMapToJson) {
    // The bindings are made with this object's address, so it has to outlive them.
    Fixture f;
    struct Case {
        const char* what;
        shell::Binding binding;
        json args;
        json expected;
    };
    Case cases[] = {
        {"string", shell::bind("t.Echo", &f, &Fixture::Echo), args("hi"), "hi"},
        {"several args in order", shell::bind("t.Three", &f, &Fixture::Three), args("x", true, 7),
         "x+7"},
        {"list of records", shell::bind("t.List", &f, &Fixture::List), args(true),
         json::array({{{"a", "1"}, {"b", "2"}}})},
        {"absent list is null", shell::bind("t.List", &f, &Fixture::List), args(false), nullptr},
        {"expected<void> is null", shell::bind("t.Nothing", &f, &Fixture::Nothing), args(false),
         nullptr},
        {"void is null", shell::bind("t.Plain", &f, &Fixture::Plain), json::array(), nullptr},
        {"trailing optional left out", shell::bind("t.Grown", &f, &Fixture::Grown), args("x"),
         "x?"},
        {"trailing optional null", shell::bind("t.Grown", &f, &Fixture::Grown), args("x", nullptr),
         "x?"},
        {"trailing optional given", shell::bind("t.Grown", &f, &Fixture::Grown), args("x", false),
         "x-"},
        {"array of strings in order", shell::bind("t.Join", &f, &Fixture::Join),
         args(json::array({"/dev/sdb", "/dev/sdc"})), "[/dev/sdb][/dev/sdc]"},
        {"empty array", shell::bind("t.Join", &f, &Fixture::Join), args(json::array()), ""},
    };
    for (auto& c : cases) {
        auto result = c.binding.handler(c.args);
        // ASSERT stops the test here because the next line dereferences the result. The streamed
        // error() is evaluated only on failure, when the result does hold an error.
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << c.what;
    }
}

// An operation's own error text arrives unchanged, while errors in the call itself are prefixed
// with the bound name. Arguments are numbered from 1, and an optional widens the expected count to
// a range, "1 to 2". The texts are compared whole, so rewording a message in the bindings means
// changing it here too.
TEST(Bindings, ErrorsAndBadArgumentsBecomeRejectionTexts) {
    Fixture f;
    struct Case {
        const char* what;
        shell::Binding binding;
        json args;
        std::string text;
    };
    Case cases[] = {
        {"error passes unchanged", shell::bind("t.Fail", &f, &Fixture::Fail), json::array(),
         "open /nope: No such file or directory"},
        {"expected<void> error", shell::bind("t.Nothing", &f, &Fixture::Nothing), args(true),
         "format failed: busy"},
        {"too few", shell::bind("t.Echo", &f, &Fixture::Echo), json::array(),
         "t.Echo: expects 1 argument(s), got 0"},
        {"too many", shell::bind("t.Echo", &f, &Fixture::Echo), args("a", "b"),
         "t.Echo: expects 1 argument(s), got 2"},
        {"string wanted", shell::bind("t.Echo", &f, &Fixture::Echo), args(5),
         "t.Echo: argument 1 must be a string, got number"},
        {"boolean wanted", shell::bind("t.Three", &f, &Fixture::Three), args("x", "yes", 1),
         "t.Three: argument 2 must be a boolean, got string"},
        {"integer wanted", shell::bind("t.Three", &f, &Fixture::Three), args("x", true, 1.5),
         "t.Three: argument 3 must be an integer, got number"},
        {"null is no string", shell::bind("t.Echo", &f, &Fixture::Echo), args(nullptr),
         "t.Echo: argument 1 must be a string, got null"},
        {"integer out of range", shell::bind("t.Small", &f, &Fixture::Small), args(300),
         "t.Small: argument 1 must be an integer in range, got number"},
        {"negative for unsigned", shell::bind("t.Small", &f, &Fixture::Small), args(-1),
         "t.Small: argument 1 must be an integer in range, got number"},
        {"optional of the wrong type", shell::bind("t.Grown", &f, &Fixture::Grown),
         args("x", "yes"), "t.Grown: argument 2 must be a boolean, got string"},
        {"too few for an optional", shell::bind("t.Grown", &f, &Fixture::Grown), json::array(),
         "t.Grown: expects 1 to 2 argument(s), got 0"},
        {"too many for an optional", shell::bind("t.Grown", &f, &Fixture::Grown),
         args("x", true, 1), "t.Grown: expects 1 to 2 argument(s), got 3"},
        {"array of strings wanted", shell::bind("t.Join", &f, &Fixture::Join), args("/dev/sdb"),
         "t.Join: argument 1 must be an array of strings, got string"},
        {"an array holding a number", shell::bind("t.Join", &f, &Fixture::Join),
         args(json::array({"/dev/sdb", 3})),
         "t.Join: argument 1 must be an array of strings, got an array holding number"},
        {"arguments not an array", shell::bind("t.Echo", &f, &Fixture::Echo), json{{"0", "hi"}},
         "t.Echo: arguments must be an array"},
        {"arguments a bare string", shell::bind("t.Echo", &f, &Fixture::Echo), json("hi"),
         "t.Echo: arguments must be an array"},
    };
    for (auto& c : cases) {
        auto result = c.binding.handler(c.args);
        // The mirror of the check above: error() may be read only once the result is known to hold
        // no value, and dump() runs only when it unexpectedly does.
        ASSERT_FALSE(result) << c.what << ": resolved with " << result->dump();
        EXPECT_EQ(result.error(), c.text) << c.what;
    }
}

// Goes through the Dispatcher, which picks the operation by its full path. A path that was not
// registered and a C++ exception both come back as error values, so nothing is thrown at the
// caller of invoke.
TEST(Dispatcher, UnknownOperationsAndExceptionsAreRejections) {
    Fixture f;
    shell::detail::Dispatcher dispatcher({shell::bind("main.App.Echo", &f, &Fixture::Echo),
                                          shell::bind("main.App.Throws", &f, &Fixture::Throws)});
    EXPECT_EQ(dispatcher.paths(), (std::vector<std::string>{"main.App.Echo", "main.App.Throws"}));
    // Comparing the expected with a plain json is true only if it holds a value equal to it, so an
    // error would fail here as well.
    EXPECT_EQ(dispatcher.invoke("main.App.Echo", args("x")), json("x"));
    EXPECT_EQ(dispatcher.invoke("main.App.Nope", json::array()).error(),
              "unknown operation: main.App.Nope");
    // The exception's what() text gets the operation's path in front, unlike an error the
    // operation returns itself.
    EXPECT_EQ(dispatcher.invoke("main.App.Throws", json::array()).error(), "main.App.Throws: boom");
}

}  // namespace
