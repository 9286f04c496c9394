// Template definitions for shell/bindings.h: argument checking and result mapping.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell::detail {

// Wraps a member function in a handler that takes and returns JSON. bind checks the argument
// count, converts the arguments by position through argFromJson, calls the method only if all of
// them converted, and passes its result through resultToJson. The type traits here choose the
// conversion at compile time, so an unsupported parameter type stops the build. Failures travel as
// error text in std::expected, with the binding's path put in front of argument errors.
template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

inline const char* jsonTypeName(const nlohmann::json& j) {
    return j.is_number() ? "number" : j.type_name();
}

/// How many of `Args` at the end are std::optional: those the page may leave out.
template <class... Args>
constexpr std::size_t trailingOptionals() {
    // The leading false keeps the array from being empty when there are no parameters, and lets
    // `i` count from 1. For (string, optional, optional) it holds {false, false, true, true}: the
    // loop counts i = 3 and 2, stops at 1 and gives 2. An optional followed by a plain parameter
    // is not counted.
    constexpr bool optional[] = {false, IsOptional<std::decay_t<Args>>::value...};
    std::size_t n = 0;
    for (std::size_t i = sizeof...(Args); i > 0 && optional[i]; --i) {
        ++n;
    }
    return n;
}

/// Converts one positional argument; `index` counts from 1 in messages.
template <class T>
std::expected<T, std::string> plainArgFromJson(const nlohmann::json& j, std::size_t index) {
    auto wrongType = [&](const char* wanted) {
        return std::unexpected("argument " + std::to_string(index) + " must be " + wanted +
                               ", got " + jsonTypeName(j));
    };
    if constexpr (std::same_as<T, std::string>) {
        if (!j.is_string()) {
            return wrongType("a string");
        }
        return j.get<std::string>();
    } else if constexpr (std::same_as<T, bool>) {
        // bool also satisfies std::integral, so it has to be matched before that branch; here the
        // number 1 is refused rather than read as true.
        if (!j.is_boolean()) {
            return wrongType("a boolean");
        }
        return j.get<bool>();
    } else if constexpr (std::integral<T>) {
        // Refuses numbers held as floating point, even whole ones: 2.0 is not taken as 2.
        if (!j.is_number_integer()) {
            return wrongType("an integer");
        }
        // Unsigned values are read as 64-bit unsigned, since those above the signed maximum would
        // not survive the signed path below. The range check then refuses 300 for an 8-bit T
        // instead of cutting it to 44.
        if (j.is_number_unsigned()) {
            auto v = j.get<std::uint64_t>();
            if (!std::in_range<T>(v)) {
                return wrongType("an integer in range");
            }
            return static_cast<T>(v);
        }
        auto v = j.get<std::int64_t>();
        // Negative numbers come this way, so -1 for an unsigned T is reported as out of range and
        // does not wrap.
        if (!std::in_range<T>(v)) {
            return wrongType("an integer in range");
        }
        return static_cast<T>(v);
    } else if constexpr (std::floating_point<T>) {
        if (!j.is_number()) {
            return wrongType("a number");
        }
        return j.get<T>();
    } else if constexpr (IsVector<T>::value && std::same_as<typename T::value_type, std::string>) {
        if (!j.is_array()) {
            return wrongType("an array of strings");
        }
        T items;
        // One item of another type refuses the whole argument: ["a", 3] gives "got an array
        // holding number".
        for (const auto& item : j) {
            if (!item.is_string()) {
                return std::unexpected("argument " + std::to_string(index) +
                                       " must be an array of strings, got an array holding " +
                                       jsonTypeName(item));
            }
            items.push_back(item.get<std::string>());
        }
        return items;
    } else {
        // The condition depends on T, so it fails only when this branch is instantiated for a type
        // that none of the above handles.
        static_assert(sizeof(T) == 0, "unsupported argument type for a bound operation");
    }
}

/// plainArgFromJson, and a std::optional parameter that takes null (or a missing trailing
/// argument) as absent.
template <class T>
std::expected<T, std::string> argFromJson(const nlohmann::json& j, std::size_t index) {
    // Only optional parameters accept null; a plain one passes it on and gets the usual wrong-type
    // message.
    if constexpr (IsOptional<T>::value) {
        if (j.is_null()) {
            return T{};
        }
        auto inner = plainArgFromJson<typename T::value_type>(j, index);
        if (!inner) {
            return std::unexpected(std::move(inner.error()));
        }
        return T{std::move(*inner)};
    } else {
        return plainArgFromJson<T>(j, index);
    }
}

// Calls itself for the content of optionals and vectors, so a vector of optionals holding 1 and
// nothing becomes [1, null].
template <class R>
nlohmann::json valueToJson(R&& value) {
    using V = std::remove_cvref_t<R>;
    if constexpr (IsOptional<V>::value) {
        if (!value) {
            return nullptr;
        }
        return valueToJson(*std::forward<R>(value));
    } else if constexpr (IsVector<V>::value) {
        // Starts as an explicit array, so an empty vector gives [] and not null.
        auto array = nlohmann::json::array();
        for (auto&& item : value) {
            array.push_back(valueToJson(item));
        }
        return array;
    } else {
        return nlohmann::json(std::forward<R>(value));
    }
}

template <class R>
std::expected<nlohmann::json, std::string> resultToJson(R&& result) {
    using V = std::remove_cvref_t<R>;
    if constexpr (IsExpected<V>::value) {
        if (!result) {
            return std::unexpected(std::string(result.error()));
        }
        // A void expected has no value to read, so success is reported as null.
        if constexpr (std::is_void_v<typename V::value_type>) {
            return nlohmann::json(nullptr);
        } else {
            return valueToJson(*std::forward<R>(result));
        }
    } else {
        return valueToJson(std::forward<R>(result));
    }
}

}  // namespace shell::detail

namespace shell {

// The handler keeps the bare `object` pointer, so the object must outlive the binding. The
// signature matches member functions that are not const.
template <class Object, class Result, class... Args>
Binding bind(std::string path, Object* object, Result (Object::*method)(Args...)) {
    Handler handler =
        [object, method,
         path](const nlohmann::json& args) -> std::expected<nlohmann::json, std::string> {
        if (!args.is_array()) {
            return std::unexpected(path + ": arguments must be an array");
        }
        // With one plain and one optional parameter, 1 is required; three arguments then give
        // "expects 1 to 2 argument(s), got 3".
        constexpr std::size_t required = sizeof...(Args) - detail::trailingOptionals<Args...>();
        if (args.size() < required || args.size() > sizeof...(Args)) {
            const std::string wanted =
                required == sizeof...(Args)
                    ? std::to_string(required)
                    : std::to_string(required) + " to " + std::to_string(sizeof...(Args));
            return std::unexpected(path + ": expects " + wanted + " argument(s), got " +
                                   std::to_string(args.size()));
        }
        // A default-constructed value is null, which argFromJson reads as an absent optional.
        // Being a const lvalue like args[I], it lets the choice below yield a reference without a
        // copy.
        static const nlohmann::json absent;  // a trailing optional argument left out
        return [&]<std::size_t... I>(
                   std::index_sequence<I...>) -> std::expected<nlohmann::json, std::string> {
            // Holds decayed copies, so a parameter taken by const reference refers to a value that
            // lives until the call returns.
            std::tuple<std::expected<std::decay_t<Args>, std::string>...> converted{
                detail::argFromJson<std::decay_t<Args>>(I < args.size() ? args[I] : absent,
                                                        I + 1)...};
            // All arguments are already converted here; the fold goes from left to right and keeps
            // only the first error.
            std::string error;
            ((error.empty() && !std::get<I>(converted)
                  ? void(error = std::get<I>(converted).error())
                  : void()),
             ...);
            if (!error.empty()) {
                return std::unexpected(path + ": " + error);
            }
            if constexpr (std::is_void_v<Result>) {
                (object->*method)(std::move(*std::get<I>(converted))...);
                return nlohmann::json(nullptr);
            } else {
                return detail::resultToJson(
                    (object->*method)(std::move(*std::get<I>(converted))...));
            }
        }(std::index_sequence_for<Args...>{});
    };
    // The lambda captured its own copy of `path` for its messages, so the parameter can be moved
    // from here.
    return Binding{std::move(path), std::move(handler)};
}

}  // namespace shell
