/*
 * Pins the grammar of the helper's command line by handing word lists to parseCommand and checking
 * the Command it returns, or that it returns none. A line is a verb, then its operands, then its
 * options, and the options may come in any order but not twice. Tests of good lines assert that
 * there is a result before they read its fields. Refused lines are gathered in one table at the
 * end, so a new verb or option needs cases in both places.
 */
#include "helper/cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace helper {
namespace {

// Takes a vector so that the tests can pass a braced list. That vector is gone when the call
// returns, so the tests rely on the Command not pointing into it.
std::optional<Command> parse(std::vector<std::string_view> args) {
    return parseCommand(args);
}

TEST(Cli, TheTwoCommandLines) {
    auto burn = parse({"burn", "/home/me/a.iso", "/dev/sdb"});
    ASSERT_TRUE(burn);
    EXPECT_EQ(burn->kind, Command::Kind::burn);
    EXPECT_EQ(burn->image, "/home/me/a.iso");
    EXPECT_EQ(burn->device, "/dev/sdb");
    EXPECT_FALSE(burn->reformat);

    auto reformat = parse({"burn", "/a b.iso", "/dev/sdc", "--format"});
    ASSERT_TRUE(reformat);
    EXPECT_TRUE(reformat->reformat);
    // The words arrive already split, so a space inside a path is part of the operand.
    EXPECT_EQ(reformat->image, "/a b.iso");

    // The first list names its type because a range-for cannot deduce one from nested braces
    // alone.
    for (auto options :
         {std::vector<std::string_view>{"--raw"}, {"--raw", "--format"}, {"--format", "--raw"}}) {
        std::vector<std::string_view> args{"burn", "/w.iso", "/dev/sdb"};
        args.insert(args.end(), options.begin(), options.end());
        auto raw = parse(args);
        ASSERT_TRUE(raw);
        EXPECT_TRUE(raw->raw);
        // In this table the lists of two words are the ones that contain --format, so the length
        // gives the expected value.
        EXPECT_EQ(raw->reformat, options.size() == 2);
    }
    EXPECT_FALSE(burn->raw);

    auto format = parse({"format", "/dev/sdd"});
    ASSERT_TRUE(format);
    EXPECT_EQ(format->kind, Command::Kind::format);
    EXPECT_EQ(format->device, "/dev/sdd");
    EXPECT_FALSE(format->eject);
}

TEST(Cli, EjectAfterTheOperandsInAnyOrderWithFormat) {
    struct Case {
        std::vector<std::string_view> args;
        bool reformat, eject;
    };
    const Case cases[] = {
        {{"burn", "/a.iso", "/dev/sdb", "--eject"}, false, true},
        {{"burn", "/a.iso", "/dev/sdb", "--format", "--eject"}, true, true},
        {{"burn", "/a.iso", "/dev/sdb", "--eject", "--format"}, true, true},
        {{"format", "/dev/sdb", "--eject"}, false, true},
    };
    for (const auto& c : cases) {
        auto cmd = parse(c.args);
        ASSERT_TRUE(cmd) << c.args.size();
        EXPECT_EQ(cmd->reformat, c.reformat);
        EXPECT_EQ(cmd->eject, c.eject);
        EXPECT_EQ(cmd->device, "/dev/sdb");
    }
}

TEST(Cli, SaveTakesTheDeviceThenTheFile) {
    auto save = parse({"save", "/dev/sdb", "/home/me/stick.img.zst"});
    ASSERT_TRUE(save);
    EXPECT_EQ(save->kind, Command::Kind::save);
    EXPECT_EQ(save->device, "/dev/sdb");
    EXPECT_EQ(save->output, "/home/me/stick.img.zst");
    // The file to write goes to `output`; `image` is the source of a burn and stays empty here.
    EXPECT_TRUE(save->image.empty());
    EXPECT_FALSE(save->usedOnly);
    auto used = parse({"save", "/dev/sdb", "/x.img", "--used-only"});
    ASSERT_TRUE(used);
    EXPECT_TRUE(used->usedOnly);
}

TEST(Cli, ABurnTakesSeveralDevicesUpToSixteen) {
    auto several = parse({"burn", "/a.iso", "/dev/sdb", "/dev/sdc", "/dev/sdd", "--eject"});
    ASSERT_TRUE(several);
    // `device` repeats the first of `devices`, in the order given on the line.
    EXPECT_EQ(several->device, "/dev/sdb");
    EXPECT_EQ(several->devices, (std::vector<std::string>{"/dev/sdb", "/dev/sdc", "/dev/sdd"}));
    EXPECT_TRUE(several->eject);
    auto one = parse({"burn", "/a.iso", "/dev/sdb"});
    ASSERT_TRUE(one);
    // A single device fills the list too, so code that walks `devices` needs no special case for
    // one.
    EXPECT_EQ(one->devices, std::vector<std::string>{"/dev/sdb"});

    // `args` below holds views into these strings, so the vector must be complete before the views
    // are taken and must outlive them.
    std::vector<std::string> names;
    for (int i = 0; i < 17; ++i) {
        // i = 0 gives /dev/sdb, i = 15 gives /dev/sdq, and i = 16 gives /dev/sdr, the one too
        // many.
        names.push_back("/dev/sd" + std::string(1, static_cast<char>('b' + i)));
    }
    std::vector<std::string_view> args{"burn", "/a.iso"};
    args.insert(args.end(), names.begin(), names.begin() + 16);
    // Sixteen devices are the most that pass; the same list with one more is refused whole, not
    // shortened.
    ASSERT_TRUE(parseCommand(args));
    args.push_back(names[16]);
    EXPECT_FALSE(parseCommand(args));
    // A device after the options is no device.
    EXPECT_FALSE(parse({"burn", "/a.iso", "/dev/sdb", "--raw", "/dev/sdc"}));
}

TEST(Cli, AnythingElseIsRefused) {
    // The rows cover an empty line, missing or empty operands, options that are repeated, misspelt
    // or in the wrong case, options placed before an operand, and options that belong to another
    // verb, such as --eject with save.
    const std::vector<std::vector<std::string_view>> bad = {
        {},
        {"burn"},
        {"burn", "/a.iso"},
        {"burn", "/a.iso", "/dev/sdb", "--Format"},
        {"burn", "/a.iso", "/dev/sdb", "--format", "--format"},
        {"burn", "/a.iso", "/dev/sdb", "--raw", "--raw"},
        {"burn", "/a.iso", "/dev/sdb", "--raw", "--format", "--raw"},
        {"burn", "/a.iso", "/dev/sdb", "--RAW"},
        {"burn", "--format", "/a.iso", "/dev/sdb"},
        {"burn", "", "/dev/sdb"},
        {"format"},
        {"format", "/dev/sdb", "--format"},
        {"format", "/dev/sdb", "--eject", "--eject"},
        {"format", "--eject", "/dev/sdb"},
        {"burn", "/a.iso", "--eject", "/dev/sdb"},
        {"burn", "/a.iso", "/dev/sdb", "--eject", "--eject"},
        {"burn", "/a.iso", "/dev/sdb", "--ejects"},
        {"format", ""},
        {"Burn", "/a.iso", "/dev/sdb"},
        {"--help"},
        {"save", "/dev/sdb"},
        {"save", "/dev/sdb", "/x.img", "--eject"},
        {"save", "/dev/sdb", "/x.img", "--format"},
        {"save", "/dev/sdb", "/x.img", "--used-only", "--used-only"},
        {"save", "--used-only", "/dev/sdb", "/x.img"},
        {"burn", "/a.iso", "/dev/sdb", "--used-only"},
    };
    for (const auto& args : bad) {
        // The first row has no words, so args[0] is read only after the check for empty. Verb and
        // word count together help to find the failing row.
        EXPECT_FALSE(parse(args)) << (args.empty() ? "" : args[0]) << " +" << args.size();
    }
}

}  // namespace
}  // namespace helper
