// BurnISO and FormatUSB with a pkexec stand-in first on PATH that records its arguments and
// plays a scripted helper tool.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/helper_client.h"
#include "base/text.h"
#include "support.h"
#include "sysfs_fixture.h"

namespace {

using apptest::EnvGuard;
using apptest::RecordingHost;
using apptest::StandIns;

using Args = std::vector<std::string>;

class HelperOps : public ::testing::Test {
  protected:
    HelperOps() { app.startup(shell::ShellContext{&host}); }

    /// The tool prints `output` verbatim on its standard output, then runs `then`.
    void toolPrints(const std::string& output, const std::string& then = "exit 0") {
        apptest::writeFile(standIns.dir() / "output", output);
        standIns.play("pkexec", "cat '" + (standIns.dir() / "output") + "'\n" + then + "\n");
    }

    RecordingHost host;
    App app;
    StandIns standIns{{"pkexec", "lsblk"}};
    EnvGuard path{"PATH", standIns.path()};
};

TEST_F(HelperOps, BurnPassesEachArgumentAsItIsWithFormatOnlyWhenAsked) {
    // Blanks, quotes and a command substitution stay inside their one argument: no shell.
    const std::string image = "/tmp/my image's \"$(touch pwned)\".iso";
    ASSERT_TRUE(app.BurnISO(image, "/dev/sdb", false));
    ASSERT_TRUE(app.BurnISO(image, "/dev/sdb", true));
    ASSERT_TRUE(app.BurnISO(image, "/dev/sdb", true, true));
    ASSERT_TRUE(app.BurnISO(image, "/dev/sdb", false, false));
    ASSERT_TRUE(app.FormatUSB("/dev/sdc"));
    ASSERT_TRUE(app.FormatUSB("/dev/sdc", true));
    EXPECT_EQ(standIns.runs("pkexec"),
              (std::vector<Args>{
                  {kHelperPath, "burn", image, "/dev/sdb"},
                  {kHelperPath, "burn", image, "/dev/sdb", "--format"},
                  {kHelperPath, "burn", image, "/dev/sdb", "--format", "--eject"},
                  {kHelperPath, "burn", image, "/dev/sdb"},
                  {kHelperPath, "format", "/dev/sdc"},
                  {kHelperPath, "format", "/dev/sdc", "--eject"},
              }));
}

TEST_F(HelperOps, ProgressLinesBecomeEventsInOrderFromTheCallingThread) {
    struct Case {
        const char* output;
        std::vector<int> events;
    };
    const Case cases[] = {
        {"PROGRESS:42\n", {42}},
        {"PROGRESS: 42\n", {42}},
        {"PROGRESS:42%\n", {42}},
        {"PROGRESS:\n", {0}},
        {"PROGRESS:abc\n", {0}},
        {"progress:42\nProgress:42\n PROGRESS:42\n", {}},  // only the exact prefix at the start
        {"PROGRESS:150\n", {150}},                         // passed through unclamped
        {"PROGRESS:-5\nPROGRESS:+7\nPROGRESS:- 3\n", {-5, 7, 0}},
        {"PROGRESS:99999999999\n", {0}},  // does not fit: no number
        {"PROGRESS:10\r\nPROGRESS:20\r\n", {10, 20}},
        {"PROGRESS:10\nPROGRESS:77", {10, 77}},  // last line without its line feed
        {"writing\nPROGRESS:1\n\nverifying\nPROGRESS:3\nPROGRESS:2\n", {1, 3, 2}},
        {"", {}},  // no progress at all, still a success
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nlohmann::json(c.output).dump());
        RecordingHost caseHost;
        app.startup(shell::ShellContext{&caseHost});
        toolPrints(c.output);
        auto burned = app.BurnISO("/tmp/a.iso", "/dev/sdb", false);
        EXPECT_TRUE(burned) << burned.error();
        EXPECT_EQ(caseHost.progress(), c.events);
        for (const auto& event : caseHost.events()) {
            EXPECT_EQ(event.name, "burn:progress");
            EXPECT_EQ(event.thread, std::this_thread::get_id());
        }
    }
}

TEST_F(HelperOps, FailuresReportTheExitStatusOrSignalAfterEveryEvent) {
    struct Case {
        const char* then;
        const char* error;
    };
    const Case cases[] = {
        {"exit 1", "exit status 1"},
        {"exit 127", "exit status 127"},  // what pkexec says for "not authorised"
        {"kill -KILL $$", "signal: killed"},
        {"kill -TERM $$", "signal: terminated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        RecordingHost caseHost;
        app.startup(shell::ShellContext{&caseHost});
        toolPrints("PROGRESS:50\nPROGRESS:100\n", c.then);
        auto burned = app.BurnISO("/tmp/a.iso", "/dev/sdb", true);
        ASSERT_FALSE(burned);
        EXPECT_EQ(burned.error(), c.error);
        EXPECT_EQ(caseHost.progress(), (std::vector<int>{50, 100}));
    }
}

TEST_F(HelperOps, MissingPkexecIsAFailedStartNotAnExitStatus) {
    EnvGuard nowhere("PATH", standIns.emptyPath());
    auto burned = app.BurnISO("/tmp/a.iso", "/dev/sdb", false);
    ASSERT_FALSE(burned);
    EXPECT_EQ(burned.error(), "failed to start helper: pkexec: No such file or directory");

    auto formatted = app.FormatUSB("/dev/sdb");
    ASSERT_FALSE(formatted);
    EXPECT_EQ(formatted.error(), "format failed: ");
    EXPECT_TRUE(host.events().empty());
}

TEST_F(HelperOps, OverlongLineEndsProgressButTheOutputIsDrainedToTheEnd) {
    // The tool goes on printing far more than a pipe holds after the long line: the call must
    // keep reading or the tool would block for ever and the call never return.
    const std::string more =
        "i=0; while [ $i -lt 2000 ]; do echo PROGRESS:99 line $i of padding"
        " to fill the pipe; i=$((i+1)); done\n";
    struct Case {
        std::size_t lineLength;
        std::vector<int> events;
    };
    const Case cases[] = {
        {64 * 1024, {10, 20}},  // the longest line still read
        {64 * 1024 + 1, {10}},
        {100 * 1024, {10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineLength);
        RecordingHost caseHost;
        app.startup(shell::ShellContext{&caseHost});
        toolPrints("PROGRESS:10\n" + std::string(c.lineLength, 'x') + "\nPROGRESS:20\n",
                   c.events.size() == 2 ? "exit 4" : more + "exit 4");
        auto burned = app.BurnISO("/tmp/a.iso", "/dev/sdb", false);
        ASSERT_FALSE(burned);
        EXPECT_EQ(burned.error(), "exit status 4");
        EXPECT_EQ(caseHost.progress(), c.events);
    }
}

TEST_F(HelperOps, FormatFailureCarriesTheToolsOutputTrimmed) {
    standIns.play("pkexec",
                  "echo '  formatting /dev/sdb'; echo 'mkfs.fat: cannot open /dev/sdb' >&2\n"
                  "echo; exit 1\n");
    auto formatted = app.FormatUSB("/dev/sdb");
    ASSERT_FALSE(formatted);
    EXPECT_EQ(formatted.error(),
              "format failed: formatting /dev/sdb\nmkfs.fat: cannot open /dev/sdb");

    standIns.play("pkexec", "echo 'wiping'; kill -KILL $$\n");
    formatted = app.FormatUSB("/dev/sdb");
    ASSERT_FALSE(formatted);
    EXPECT_EQ(formatted.error(), "format failed: wiping");

    standIns.play("pkexec", "echo 'formatted /dev/sdb'\n");
    EXPECT_TRUE(app.FormatUSB("/dev/sdb"));
}

TEST_F(HelperOps, PhaseAndErrorLinesBecomeEventsInOrderWithProgressBeforeTheCallReturns) {
    struct Case {
        const char* output;
        const char* then;
        std::vector<std::pair<std::string, nlohmann::json>> events;  // name, data
        const char* error;                                           // nullptr: success
    };
    using J = nlohmann::json;
    const Case cases[] = {
        {"PHASE:format\nPROGRESS:2\nPHASE:write\nPROGRESS:50\nPHASE:flush\nPHASE:verify\n"
         "PROGRESS:100\n",
         "exit 0",
         {{"burn:phase", J{"format"}},
          {"burn:progress", J{2}},
          {"burn:phase", J{"write"}},
          {"burn:progress", J{50}},
          {"burn:phase", J{"flush"}},
          {"burn:phase", J{"verify"}},
          {"burn:progress", J{100}}},
         nullptr},
        {"PHASE:write\nPROGRESS:40\nPHASE:verify\nERROR:verification failed at byte 1 234 567: "
         "the drive does not hold the image\r\n",
         "exit 7",
         {{"burn:phase", J{"write"}},
          {"burn:progress", J{40}},
          {"burn:phase", J{"verify"}},
          {"burn:error",
           J{"verification failed at byte 1 234 567: the drive does not hold the image",
             {{"code", ""},
              {"fields", J::object()},
              {"raw",
               "ERROR:verification failed at byte 1 234 567: the drive does not hold the "
               "image"}}}}},
         "exit status 7"},
        // The code and fields after the TAB, unescaped; the sentence as before.
        {"ERROR:the image /home/me/my x.iso (4.2 GB) is larger than the drive /dev/sdb (4.0 GB): "
         "nothing was written\tcode=image-too-large image=/home/me/my%20x.iso "
         "image_bytes=4200000000 drive=/dev/sdb drive_bytes=4000000000\n",
         "exit 4",
         {{"burn:error",
           J{"the image /home/me/my x.iso (4.2 GB) is larger than the drive /dev/sdb (4.0 GB): "
             "nothing was written",
             {{"code", "image-too-large"},
              {"fields",
               {{"image", "/home/me/my x.iso"},
                {"image_bytes", "4200000000"},
                {"drive", "/dev/sdb"},
                {"drive_bytes", "4000000000"}}},
              {"raw",
               "ERROR:the image /home/me/my x.iso (4.2 GB) is larger than the drive "
               "/dev/sdb (4.0 GB): nothing was written\tcode=image-too-large "
               "image=/home/me/my%20x.iso image_bytes=4200000000 drive=/dev/sdb "
               "drive_bytes=4000000000"}}}}},
         "exit status 4"},
        // The result text stays the exit's, whatever the reason says.
        {"ERROR:  /dev/sdb holds /home: refused, nothing was written  \n",
         "exit 4",
         {{"burn:error",
           J{"/dev/sdb holds /home: refused, nothing was written",
             {{"code", ""},
              {"fields", J::object()},
              {"raw", "ERROR:  /dev/sdb holds /home: refused, nothing was written  "}}}}},
         "exit status 4"},
        {"PHASE:\nERROR:\nphase:write\nError:x\n PHASE:write\nPHASE:write\n",
         "kill -KILL $$",
         {{"burn:phase", J{"write"}}},  // only the last line means something
         "signal: killed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nlohmann::json(c.output).dump());
        RecordingHost caseHost;
        app.startup(shell::ShellContext{&caseHost});
        toolPrints(c.output, c.then);
        auto burned = app.BurnISO("/tmp/a.iso", "/dev/sdb", false);
        // Recorded as they were emitted: all of them are in by the time the call returns.
        std::vector<std::pair<std::string, nlohmann::json>> events;
        for (const auto& event : caseHost.events()) {
            events.emplace_back(event.name, nlohmann::json(event.data));
            EXPECT_EQ(event.thread, std::this_thread::get_id());
        }
        EXPECT_EQ(events, c.events);
        if (c.error) {
            ASSERT_FALSE(burned);
            EXPECT_EQ(burned.error(), c.error);
        } else {
            EXPECT_TRUE(burned) << burned.error();
        }
    }
}

TEST_F(HelperOps, EjectLinesAndAFormatsProgressBecomeEventsOfTheirJob) {
    using J = nlohmann::json;
    struct Case {
        bool format;
        const char* output;
        std::vector<std::pair<std::string, nlohmann::json>> events;
    };
    const Case cases[] = {
        {false,
         "PROGRESS:100\nEJECT:done\n",
         {{"burn:progress", J{100}}, {"burn:eject", J{true, ""}}}},
        {false,
         "EJECT:failed  /dev/loop3 is not a USB drive that can be detached  \n",
         {{"burn:eject",
           J{false,
             "/dev/loop3 is not a USB drive that can be detached",
             {{"code", ""},
              {"fields", J::object()},
              {"raw", "EJECT:failed  /dev/loop3 is not a USB drive that can be detached  "}}}}}},
        {false,
         "EJECT:failed /dev/loop3 has no SCSI device to detach\tcode=eject-failed "
         "drive=/dev/loop3 detail=/dev/loop3%20has%20no%20SCSI%20device%20to%20detach\n",
         {{"burn:eject",
           J{false,
             "/dev/loop3 has no SCSI device to detach",
             {{"code", "eject-failed"},
              {"fields",
               {{"drive", "/dev/loop3"}, {"detail", "/dev/loop3 has no SCSI device to detach"}}},
              {"raw",
               "EJECT:failed /dev/loop3 has no SCSI device to detach\tcode=eject-failed "
               "drive=/dev/loop3 detail=/dev/loop3%20has%20no%20SCSI%20device%20to%20detach"}}}}}},
        {true,
         "PHASE:wipe\nPROGRESS:20\nPHASE:filesystem\nPROGRESS:90\nPHASE:table\nPROGRESS:100\n"
         "EJECT:done\n",
         {{"format:phase", J{"wipe"}},
          {"format:progress", J{20}},
          {"format:phase", J{"filesystem"}},
          {"format:progress", J{90}},
          {"format:phase", J{"table"}},
          {"format:progress", J{100}},
          {"format:eject", J{true, ""}}}},
        // Neither "done" nor a failure with its reason: not an eject line.
        {true, "EJECT:\nEJECT:failed\nEJECT:maybe\neject:done\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nlohmann::json(c.output).dump());
        RecordingHost caseHost;
        app.startup(shell::ShellContext{&caseHost});
        toolPrints(c.output);
        auto done = c.format ? app.FormatUSB("/dev/sdb", true)
                             : app.BurnISO("/a.iso", "/dev/sdb", false, true);
        EXPECT_TRUE(done) << done.error();
        std::vector<std::pair<std::string, nlohmann::json>> events;
        for (const auto& event : caseHost.events()) {
            events.emplace_back(event.name, nlohmann::json(event.data));
        }
        EXPECT_EQ(events, c.events);
    }
}

// The question before closing the window names the work under way: a save only reads its
// drive, so it is not called a write; a burn beside it is.
TEST_F(HelperOps, TheCloseQuestionSaysWhetherADriveIsWrittenOrSaved) {
    standIns.play("pkexec", "echo PROGRESS:10\nread line\nexit 9\n");
    std::expected<SavedImage, std::string> saved;
    std::thread save([&] { saved = app.SaveImage("/dev/sdb", "/tmp/x.img.zst", false); });
    host.waitForEvents(1);  // the save is under way
    EXPECT_EQ(app.closeWords().first, "A drive is being saved as an image");

    std::expected<void, std::string> burned;
    std::thread burn([&] { burned = app.BurnISO("/tmp/a.iso", "/dev/sdc", false); });
    host.waitForEvents(2);
    EXPECT_EQ(app.closeWords().first, "A drive is being written");
    EXPECT_TRUE(app.StopBurn());
    save.join();
    burn.join();
    EXPECT_FALSE(app.burning());
}

TEST_F(HelperOps, StopBurnSendsTheStopLineToTheRunningHelperOnly) {
    EXPECT_FALSE(app.StopBurn());  // nothing running

    // The tool reports 10 %, then reads its standard input: a stop ends it as the helper does.
    const std::string seen = standIns.dir() / "seen";
    standIns.play("pkexec", "echo PROGRESS:10\nread line\necho \"$line\" > '" + seen +
                                "'\necho 'ERROR:stopped while writing /dev/sdb; the drive holds no "
                                "usable data'\nexit 9\n");
    std::expected<void, std::string> burned;
    std::thread burn([&] { burned = app.BurnISO("/tmp/a.iso", "/dev/sdb", false); });
    host.waitForEvents(1);  // the burn is under way
    EXPECT_TRUE(app.burning());
    EXPECT_TRUE(app.StopBurn());
    burn.join();
    ASSERT_FALSE(burned);
    EXPECT_EQ(burned.error(), "exit status 9");
    EXPECT_EQ(apptest::readText(seen), "STOP\n");
    EXPECT_EQ(host.events().back().name, "burn:error");
    EXPECT_FALSE(app.burning());
    EXPECT_FALSE(app.StopBurn());  // over: nothing to stop, and no write to a closed channel

    // A format is not a burn: StopBurn leaves it alone, and its standard input is /dev/null.
    standIns.play("pkexec", "echo PHASE:wipe\nread line; echo \"[$line]\" > '" + seen + "'\n");
    EXPECT_TRUE(app.FormatUSB("/dev/sdb"));
    EXPECT_EQ(apptest::readText(seen), "[]\n");
}

// A save: its command line, its lines as "save:" events, and StopBurn stops it as it stops a burn.
TEST_F(HelperOps, SaveRunsTheHelpersSaveAndRelaysItsLinesAsSaveEvents) {
    const std::string output = "/home/me/my stick's \"$(touch pwned)\".img.zst";
    ASSERT_TRUE(app.SaveImage("/dev/sdb", output, false));
    ASSERT_TRUE(app.SaveImage("/dev/sdb", "/x.img", true));
    EXPECT_EQ(standIns.runs("pkexec"),
              (std::vector<Args>{
                  {kHelperPath, "save", "/dev/sdb", output},
                  {kHelperPath, "save", "/dev/sdb", "/x.img", "--used-only"},
              }));

    using J = nlohmann::json;
    const std::string seen = standIns.dir() / "seen";
    standIns.play("pkexec", "echo PHASE:read\necho PROGRESS:10\nread line\necho \"$line\" > '" +
                                seen +
                                "'\necho 'ERROR:stopped on request while reading /dev/sdb'\n"
                                "exit 9\n");
    std::expected<SavedImage, std::string> saved;
    std::thread save([&] { saved = app.SaveImage("/dev/sdb", "/x.img.xz", false); });
    host.waitForEvents(2);
    EXPECT_TRUE(app.StopBurn());
    save.join();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "exit status 9");
    EXPECT_EQ(apptest::readText(seen), "STOP\n");
    std::vector<std::pair<std::string, J>> events;
    for (const auto& event : host.events()) {
        events.emplace_back(event.name, J(event.data));
    }
    EXPECT_EQ(
        events,
        (std::vector<std::pair<std::string, J>>{
            {"save:phase", J{"read"}},
            {"save:progress", J{10}},
            {"save:error", J{"stopped on request while reading /dev/sdb",
                             {{"code", ""},
                              {"fields", J::object()},
                              {"raw", "ERROR:stopped on request while reading /dev/sdb"}}}}}));
}

// A save's rate lines become "save:rate" [bytes per second, seconds left]; one not in its form
// is dropped.
TEST_F(HelperOps, SaveRelaysItsRate) {
    toolPrints("PHASE:read\nRATE:31200000 95\nRATE:fast\nRATE:1000 -1\n");
    ASSERT_TRUE(app.SaveImage("/dev/sdb", "/x.img", false));
    std::vector<std::pair<std::string, nlohmann::json>> events;
    for (const auto& event : host.events()) {
        events.emplace_back(event.name, nlohmann::json(event.data));
    }
    EXPECT_EQ(
        events,
        (std::vector<std::pair<std::string, nlohmann::json>>{
            {"save:phase", {"read"}}, {"save:rate", {31200000, 95}}, {"save:rate", {1000, -1}}}));
}

// A save's rate lines as "save:rate" events (malformed ones dropped), and its answer: the file
// and its size, or no size when the file cannot be read.
TEST_F(HelperOps, SaveRelaysItsRateAndGivesTheFileAndItsSize) {
    toolPrints(
        "PHASE:read\nRATE:1048576 -1\nRATE:2000000000 42\nRATE:-5 3\nRATE:12\nRATE:1 2 3\n"
        "RATE:x 4\nRATE:7 -2\nPROGRESS:100\n");
    const std::string output = standIns.dir() / "stick.img.zst";
    apptest::writeFile(output, std::string(12345, 'x'));
    auto saved = app.SaveImage("/dev/sdb", output, true);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(nlohmann::json(*saved), (nlohmann::json{{"path", output}, {"bytes", 12345}}));

    using J = nlohmann::json;
    std::vector<std::pair<std::string, J>> events;
    for (const auto& event : host.events()) {
        events.emplace_back(event.name, J(event.data));
    }
    EXPECT_EQ(events, (std::vector<std::pair<std::string, J>>{{"save:phase", J{"read"}},
                                                              {"save:rate", J{1048576, -1}},
                                                              {"save:rate", J{2000000000, 42}},
                                                              {"save:progress", J{100}}}));

    auto gone = app.SaveImage("/dev/sdb", standIns.dir() / "gone.img", false);
    ASSERT_TRUE(gone);
    EXPECT_EQ(nlohmann::json(*gone)["bytes"], nullptr);
}

TEST_F(HelperOps, FormatFailureShowsTheHelpersReasonOnce) {
    const std::string reason =
        "/dev/sdb is in use by another program: refused, nothing was written";
    struct Case {
        std::string script;
        std::string error;
    };
    const Case cases[] = {
        // The helper says it on standard error too, and the reason comes last or first.
        {"echo 'refusing /dev/sdb: it is in use' >&2; echo 'ERROR:" + reason + "'; exit 4",
         "format failed: " + reason},
        {"echo 'ERROR:" + reason + "'; echo 'vantelio-helper: " + reason + "' >&2; exit 4",
         "format failed: " + reason},
        // No reason given: everything it printed, as before.
        {"echo 'mkfs.fat: cannot open /dev/sdb' >&2; exit 8",
         "format failed: mkfs.fat: cannot open /dev/sdb"},
        {"echo 'ERROR:'; exit 8", "format failed: ERROR:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        standIns.play("pkexec", c.script + "\n");
        auto formatted = app.FormatUSB("/dev/sdb");
        ASSERT_FALSE(formatted);
        EXPECT_EQ(formatted.error(), c.error);
    }
    for (const auto& event : host.events()) {
        EXPECT_EQ(event.name, "format:error");  // a format emits no burn events
    }
}

TEST_F(HelperOps, NoDescriptorOrChildOutlivesACall) {
    // A descriptor this process opened without close-on-exec, as other code in a GUI process
    // might: the helper must not inherit it.
    apptest::writeFile(standIns.dir() / "marker", "");
    int stray = ::open((standIns.dir() / "marker").c_str(), O_RDONLY);
    ASSERT_GE(stray, 0);
    const std::size_t before = apptest::openFdCount();

    toolPrints("PROGRESS:5\n", "ls -l /proc/$$/fd > '" + (standIns.dir() / "fds") + "'; exit 1");
    EXPECT_FALSE(app.BurnISO("/tmp/a.iso", "/dev/sdb", false));
    const std::string fds = apptest::readText(standIns.dir() / "fds");
    EXPECT_NE(fds, "");
    EXPECT_EQ(fds.find("marker"), std::string::npos) << fds;

    EXPECT_FALSE(app.FormatUSB("/dev/sdb"));
    apptest::SysfsTree sys;
    sys.addUSBDisk("sdb", "2-1");
    EXPECT_TRUE(listUSBUnder(sys.classDir()));
    {
        EnvGuard nowhere("PATH", standIns.emptyPath());
        EXPECT_FALSE(app.BurnISO("/tmp/a.iso", "/dev/sdb", false));
        EXPECT_FALSE(app.FormatUSB("/dev/sdb"));
        apptest::StdoutCapture quiet;
        EXPECT_TRUE(listUSBUnder(sys.classDir()));
    }

    EXPECT_EQ(apptest::openFdCount(), before);
    int status;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // no child left, not even a zombie
    EXPECT_EQ(errno, ECHILD);
    ::close(stray);
}

TEST_F(HelperOps, ListUSBIsAnsweredWhileABurnIsStillRunning) {
    // The tool reports 10 %, then waits until the test writes to the fifo.
    const std::string fifo = standIns.dir() / "release";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    standIns.play("pkexec", "echo PROGRESS:10\nread line < '" + fifo + "'\necho PROGRESS:100\n");
    standIns.play("lsblk", R"(echo '{"blockdevices": [{"name": "sdb", "fstype": "vfat"}]}')");
    apptest::SysfsTree sys;
    sys.addUSBDisk("sdb", "2-1");

    std::atomic<bool> burnReturned = false;
    std::expected<void, std::string> burned;
    std::thread burn([&] {
        burned = app.BurnISO("/tmp/a.iso", "/dev/sdb", false);
        burnReturned = true;
    });
    host.waitForEvents(1);  // the burn is under way

    auto drives = listUSBUnder(sys.classDir());
    const bool burnStillRunning = !burnReturned;

    {
        // Releasing the tool: opening the fifo waits for the tool's side of it.
        std::FILE* release = std::fopen(fifo.c_str(), "w");
        ASSERT_NE(release, nullptr);
        std::fputs("go\n", release);
        std::fclose(release);
    }
    burn.join();

    EXPECT_TRUE(burnStillRunning);
    ASSERT_TRUE(drives && drives->has_value());
    EXPECT_EQ((**drives)[0].format, "vfat");
    EXPECT_TRUE(burned) << burned.error();
    EXPECT_EQ(host.progress(), (std::vector<int>{10, 100}));
}

}  // namespace

// An ERROR line's tail is taken only when all of it is well formed: a reader that guessed at a
// broken one could show a sentence cut at a TAB that a path held.
TEST(HelperCodes, TheTailAfterATabIsTakenOnlyWhenWellFormed) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string_view rest;  // after "ERROR:"
        std::string sentence;
        std::string code;
        Fields fields;
    };
    const Case cases[] = {
        {"refusing /dev/sdb: it is not attached over USB; nothing was written",
         "refusing /dev/sdb: it is not attached over USB; nothing was written",
         "",
         {}},
        {"refusing /dev/sdb: it is not attached over USB; nothing was written\tcode=not-usb "
         "drive=/dev/sdb holds=nothing-written",
         "refusing /dev/sdb: it is not attached over USB; nothing was written",
         "not-usb",
         {{"drive", "/dev/sdb"}, {"holds", "nothing-written"}}},
        // Any byte of a path, escaped; an empty value; a CR and blanks at the end.
        {"x\tcode=image-unusable image=/m%C3%BCll/a%09b%3Dc%25d%20e detail= \r",
         "x",
         "image-unusable",
         {{"image", "/m\xC3\xBCll/a\tb=c%d e"}, {"detail", ""}}},
        {"x\tcode=stopped", "x", "stopped", {}},
        // Not the form: the whole rest is the sentence.
        {"x\tno code here", "x\tno code here", "", {}},
        {"x\tdrive=/dev/sdb code=not-usb", "x\tdrive=/dev/sdb code=not-usb", "", {}},
        {"x\tcode=not-usb drive=/dev/sdb%2", "x\tcode=not-usb drive=/dev/sdb%2", "", {}},
        {"x\tcode=not-usb drive=/dev/sdb%G0", "x\tcode=not-usb drive=/dev/sdb%G0", "", {}},
        {"x\tcode=not-usb Drive=/dev/sdb", "x\tcode=not-usb Drive=/dev/sdb", "", {}},
        {"x\tcode=not-usb  drive=/dev/sdb", "x\tcode=not-usb  drive=/dev/sdb", "", {}},
        {"x\tcode=not-usb drive=a\tb", "x\tcode=not-usb drive=a\tb", "", {}},
        {"x\tcode=", "x\tcode=", "", {}},
        {"x\t", "x", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rest));
        auto [sentence, code] = splitHelperCode(c.rest);
        EXPECT_EQ(sentence, base::trim(c.sentence));
        EXPECT_EQ(code.code, c.code);
        EXPECT_EQ(code.fields, c.fields);
    }
    // The line kinds keep their sentence and take the code; the raw line is kept whole.
    const std::string line =
        "ERROR:stopped on request while writing /dev/sdb; the drive was "
        "changed and holds no usable data\tcode=stopped-on-request "
        "during=write target=/dev/sdb holds=no-usable-data";
    auto parsed = parseHelperLine(line);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, HelperLine::Kind::error);
    EXPECT_EQ(parsed->text,
              "stopped on request while writing /dev/sdb; the drive was changed and holds no "
              "usable data");
    EXPECT_EQ(parsed->code.code, "stopped-on-request");
    EXPECT_EQ(parsed->raw, line);
    EXPECT_FALSE(parseHelperLine("ERROR: \tcode=not-usb"));
    EXPECT_FALSE(parseHelperLine("EJECT:failed \tcode=eject-failed"));
    // A format's failure text keeps the sentence alone.
    EXPECT_EQ(formatFailureDetail("PHASE:wipe\n" + line + "\n"),
              "stopped on request while writing /dev/sdb; the drive was changed and holds no "
              "usable data");
}

// Every example line of the helper's failures, as the page is tested with them, reads here with
// its code and the sentence before its TAB.
TEST(HelperCodes, EveryExampleLineOfTheHelpersFailuresParses) {
    std::ifstream in(VANTELIO_APP_TEST_DIR "/../i18n/helper-errors.txt");
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        SCOPED_TRACE(line);
        ++count;
        auto parsed = parseHelperLine(line);
        ASSERT_TRUE(parsed);
        const auto tab = line.find('\t');
        const std::size_t start = line.starts_with("ERROR:") ? 6 : 13;
        EXPECT_EQ(parsed->text, line.substr(start, tab - start));
        EXPECT_EQ(parsed->code.code, line.substr(tab + 6, line.find(' ', tab) - tab - 6));
        EXPECT_EQ(parsed->raw, line);
    }
    EXPECT_GT(count, 50);
}
