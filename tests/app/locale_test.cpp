// What the page receives reads the same in every process locale: GTK sets the locale from the
// desktop's at start-up, and a German one writes "15,4" through printf and translates strerror.
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "app/app.h"
#include "support.h"
#include "sysfs_fixture.h"

namespace {

using apptest::EnvGuard;
using apptest::StandIns;

class GermanLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        // Asked in a child first: a failed setlocale is remembered by this process for good.
        const bool present = apptest::run({"sh", "-c", "locale -a | grep -qx de_DE.utf8"}).ok();
        if (!present && ::geteuid() == 0) {
            apptest::run({"localedef", "-i", "de_DE", "-f", "UTF-8", "de_DE.UTF-8"});
        }
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            GTEST_SKIP() << "no de_DE.UTF-8 locale, and localedef (root, package locales) could "
                            "not make one";
        }
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 15.4);
        ASSERT_STREQ(text, "15,4");  // the locale is in force
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(GermanLocale, CapacitiesProgressAndErrorTextsAreTheSameAsInC) {
    apptest::SysfsTree sys;
    sys.addUSBDisk("sdb", "2-1", {}, "30031872\n");
    sys.addUSBDisk("sdc", "2-2", {}, "7814037168\n");
    StandIns standIns({"lsblk", "pkexec"});
    standIns.play("lsblk", "exit 3\n");
    standIns.play("pkexec", "echo 'PROGRESS: 42'; echo 'PHASE:verify'\n");
    EnvGuard path("PATH", standIns.path());

    apptest::StdoutCapture out;
    auto drives = listUSBUnder(sys.classDir());
    EXPECT_EQ(out.text(),
              "unable to obtain format of drive: exit status 3"
              "unable to obtain format of drive: exit status 3");
    ASSERT_TRUE(drives && drives->has_value());
    ASSERT_EQ((*drives)->size(), 2u);
    EXPECT_EQ((**drives)[0].capacity, "15.4 GB");
    EXPECT_EQ((**drives)[1].capacity, "4000.8 GB");

    apptest::RecordingHost host;
    App app;
    app.startup(shell::ShellContext{&host});
    ASSERT_TRUE(app.BurnISO("/tmp/a.iso", "/dev/sdb", false));
    EXPECT_EQ(host.progress(), std::vector<int>{42});

    // The C library would say "Datei oder Verzeichnis nicht gefunden" here.
    apptest::TempDir dir;
    auto listed = app.ListDir(dir / "missing");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "open " + (dir / "missing") + ": No such file or directory");
    EnvGuard nowhere("PATH", standIns.emptyPath());
    auto burned = app.BurnISO("/tmp/a.iso", "/dev/sdb", false);
    ASSERT_FALSE(burned);
    EXPECT_EQ(burned.error(), "failed to start helper: pkexec: No such file or directory");
}

}  // namespace
