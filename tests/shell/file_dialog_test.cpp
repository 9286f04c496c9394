// The save dialog's name: the chosen filter's ending is added only to a name that has none of
// the offered endings.
#include <gtest/gtest.h>

#include "shell/file_dialog.h"

namespace {

TEST(SaveDialogName, TakesTheChosenFiltersEndingOnlyWhenItHasNone) {
    const std::vector<shell::FileFilter> filters = {
        {.displayName = "zstd", .patterns = {"*.img.zst"}},
        {.displayName = "raw", .patterns = {"*.img"}},
        {.displayName = "xz", .patterns = {"*.img.xz"}},
    };
    struct Case {
        std::string path;
        int chosen;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/me/backup", 0, "/home/me/backup.img.zst"},
        {"/home/me/backup", 2, "/home/me/backup.img.xz"},
        // Any offered ending stands, whichever filter is chosen, in any case of letters.
        {"/home/me/backup.img", 0, "/home/me/backup.img"},
        {"/home/me/backup.img.xz", 0, "/home/me/backup.img.xz"},
        {"/home/me/BACKUP.IMG.ZST", 1, "/home/me/BACKUP.IMG.ZST"},
        // Another ending is part of the name; only the file's own name is looked at.
        {"/home/me/stick.iso", 1, "/home/me/stick.iso.img"},
        {"/home/me/x.img.zst/backup", 0, "/home/me/x.img.zst/backup.img.zst"},
        // No filter chosen: the name as it is.
        {"/home/me/backup", -1, "/home/me/backup"},
        {"/home/me/backup", 3, "/home/me/backup"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::detail::withChosenEnding(c.path, filters, c.chosen), c.expected)
            << c.path << " with filter " << c.chosen;
    }
}

}  // namespace
