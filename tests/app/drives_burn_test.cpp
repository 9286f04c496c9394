// BurnISOToDrives: one helper job writing several drives, with a pkexec stand-in first on PATH
// that plays the helper's lines for two or three drives.
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app/helper_client.h"
#include "base/text.h"
#include "support.h"

namespace {

using apptest::EnvGuard;
using apptest::RecordingHost;
using apptest::StandIns;
using J = nlohmann::json;

/// Records the desktop's view of each job besides the events.
class DesktopHost : public RecordingHost {
  public:
    shell::JobId jobStarted(const shell::JobStart& job) override {
        std::lock_guard lock(mutex_);
        starts.push_back(job.reason);
        return starts.size();
    }
    void jobEnded(shell::JobId /*id*/, const shell::JobEnd& end) override {
        std::lock_guard lock(mutex_);
        ends.push_back(end);
    }
    std::mutex mutex_;
    std::vector<std::string> starts;
    std::vector<shell::JobEnd> ends;
};

class DrivesBurn : public ::testing::Test {
  protected:
    DrivesBurn() { app.startup(shell::ShellContext{&host}); }

    /// The tool prints `output` verbatim on its standard output, then runs `then`.
    void toolPrints(const std::string& output, const std::string& then) {
        apptest::writeFile(standIns.dir() / "output", output);
        standIns.play("pkexec", "cat '" + (standIns.dir() / "output") + "'\n" + then + "\n");
    }

    /// Every "burn:drives" snapshot, in order.
    std::vector<J> snapshots() const {
        std::vector<J> out;
        for (const auto& event : host.events()) {
            if (event.name == "burn:drives") {
                EXPECT_EQ(event.data.size(), 1u);
                out.push_back(event.data.at(0));
            }
        }
        return out;
    }

    DesktopHost host;
    App app;
    StandIns standIns{{"pkexec", "lsblk"}};
    EnvGuard path{"PATH", standIns.path()};
};

/// A drive's snapshot entry.
J entry(const char* device, int progress, const char* phase, std::int64_t rate, std::int64_t left,
        const char* outcome, const char* error = "", const J& failure = nullptr) {
    return {{"devicePath", device},   {"progress", progress}, {"phase", phase},
            {"bytesPerSecond", rate}, {"secondsLeft", left},  {"outcome", outcome},
            {"error", error},         {"failure", failure}};
}

/// A failure as the page reads it: its code ("" for a line without one), values and raw line.
J failure(const char* code, const J& fields, const std::string& raw) {
    return {{"code", code}, {"fields", fields}, {"raw", raw}};
}

TEST(DriveLines, ReadAsTheirDrivesOrNotAtAll) {
    struct Case {
        const char* line;
        std::optional<J> read;  // kind, device, then what the kind carries
    };
    const Case cases[] = {
        {"DRIVE:/dev/sdb PROGRESS:42", J{"progress", "/dev/sdb", 42}},
        {"DRIVE:/dev/sdb PHASE:verify", J{"phase", "/dev/sdb", "verify"}},
        {"DRIVE:/dev/sdb ERROR:/dev/sdb failed: it holds no usable data",
         J{"error", "/dev/sdb", "/dev/sdb failed: it holds no usable data"}},
        {"DRIVE:/dev/sdb RATE:31200000 95", J{"rate", "/dev/sdb", 31200000, 95}},
        {"DRIVE:/dev/sdb RATE:0 -1", J{"rate", "/dev/sdb", 0, -1}},
        {"DRIVE:/dev/sdb EJECT:failed busy", J{"eject", "/dev/sdb", false, "busy"}},
        {"RATE:1000 3", J{"rate", "", 1000, 3}},
        {"RESULT:/dev/sdb ok", J{"result", "/dev/sdb", "ok", 0}},
        {"RESULT:/dev/sdc failed 6", J{"result", "/dev/sdc", "failed", 6}},
        {"RESULT:/dev/sdd stopped", J{"result", "/dev/sdd", "stopped", 0}},
        // Not in their form: nothing.
        {"DRIVE:/dev/sdb", std::nullopt},
        {"DRIVE: PROGRESS:4", std::nullopt},
        {"DRIVE:sdb PROGRESS:4", std::nullopt},
        {"DRIVE:/dev/sdb hello", std::nullopt},
        {"DRIVE:/dev/sdb RESULT:/dev/sdb ok", std::nullopt},
        {"RATE:fast 3", std::nullopt},
        {"RATE:1000", std::nullopt},
        {"RATE:1000 -2", std::nullopt},
        {"RATE:-5 3", std::nullopt},
        {"RESULT:/dev/sdb", std::nullopt},
        {"RESULT:/dev/sdb failed", std::nullopt},
        {"RESULT:/dev/sdb failed 0", std::nullopt},
        {"RESULT:/dev/sdb failed six", std::nullopt},
        {"RESULT:/dev/sdb done", std::nullopt},
        {"result:/dev/sdb ok", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto line = parseHelperLine(c.line);
        ASSERT_EQ(line.has_value(), c.read.has_value());
        if (!line) {
            continue;
        }
        J read;
        switch (line->kind) {
            case HelperLine::Kind::progress:
                read = {"progress", line->device, line->progress};
                break;
            case HelperLine::Kind::phase:
                read = {"phase", line->device, line->text};
                break;
            case HelperLine::Kind::error:
                read = {"error", line->device, line->text};
                break;
            case HelperLine::Kind::rate:
                read = {"rate", line->device, line->bytesPerSecond, line->secondsLeft};
                break;
            case HelperLine::Kind::eject:
                read = {"eject", line->device, line->ejected, line->text};
                break;
            case HelperLine::Kind::result:
                read = {"result", line->device,
                        line->result == HelperLine::Result::ok       ? "ok"
                        : line->result == HelperLine::Result::failed ? "failed"
                                                                     : "stopped",
                        line->status};
                break;
        }
        EXPECT_EQ(read, *c.read);
    }
}

TEST_F(DrivesBurn, OneCommandNamesEveryDriveInOrderWithTheFlagsOnce) {
    toolPrints("", "exit 0");
    ASSERT_TRUE(app.BurnISOToDrives("/tmp/a b.iso", {"/dev/sdc", "/dev/sdb"}, true, true));
    ASSERT_TRUE(
        app.BurnISOToDrives("/tmp/a.iso", {"/dev/sdb", "/dev/sdc", "/dev/sdd"}, false, false));
    EXPECT_EQ(
        standIns.runs("pkexec"),
        (std::vector<std::vector<std::string>>{
            {kHelperPath, "burn", "/tmp/a b.iso", "/dev/sdc", "/dev/sdb", "--format", "--eject"},
            {kHelperPath, "burn", "/tmp/a.iso", "/dev/sdb", "/dev/sdc", "/dev/sdd"},
        }));
}

// Three drives, the middle one failing alone: each drive's lines change its own entry only,
// the job's lines stay the job's events, and the call answers every drive's outcome.
TEST_F(DrivesBurn, ADriveThatFailsEndsAloneAndTheOthersComplete) {
    toolPrints(
        "PHASE:check\n"
        "DRIVE:/dev/sdb PHASE:write\n"
        "DRIVE:/dev/sdc PHASE:write\n"
        "DRIVE:/dev/sdd PHASE:write\n"
        "DRIVE:/dev/sdb PROGRESS:40\n"
        "DRIVE:/dev/sdb RATE:31200000 12\n"
        "PROGRESS:13\n"
        "DRIVE:/dev/sdc ERROR:writing /dev/sdc failed at 4.2 MB: Input/output error; it "
        "holds no usable data\n"
        "DRIVE:/dev/sdx PROGRESS:50\n"  // no drive of this job: ignored
        "DRIVE:/dev/sdb PHASE:verify\n"
        "DRIVE:/dev/sdd PROGRESS:100\n"
        "DRIVE:/dev/sdd EJECT:done\n"
        "DRIVE:/dev/sdb EJECT:failed it is busy\n"
        "PROGRESS:100\n"
        "RESULT:/dev/sdb ok\n"
        "RESULT:/dev/sdc failed 6\n"
        "RESULT:/dev/sdd ok\n"
        "ERROR:2 of 3 drives written and verified; /dev/sdc failed: writing /dev/sdc "
        "failed\n",
        "exit 11");
    auto burned =
        app.BurnISOToDrives("/tmp/a.iso", {"/dev/sdb", "/dev/sdc", "/dev/sdd"}, false, true);
    ASSERT_TRUE(burned) << burned.error();
    const std::string sdcError =
        "writing /dev/sdc failed at 4.2 MB: Input/output error; it holds no usable data";
    // A line without a code: only the line itself comes with the sentence.
    const J sdcFailure = failure("", J::object(), "DRIVE:/dev/sdc ERROR:" + sdcError);
    EXPECT_EQ(J(*burned), (J{
                              {{"devicePath", "/dev/sdb"},
                               {"outcome", "complete"},
                               {"error", ""},
                               {"failure", nullptr},
                               {"ejected", false},
                               {"ejectReason", "it is busy"}},
                              {{"devicePath", "/dev/sdc"},
                               {"outcome", "failed"},
                               {"error", sdcError},
                               {"failure", sdcFailure},
                               {"ejected", nullptr},
                               {"ejectReason", ""}},
                              {{"devicePath", "/dev/sdd"},
                               {"outcome", "complete"},
                               {"error", ""},
                               {"failure", nullptr},
                               {"ejected", true},
                               {"ejectReason", ""}},
                          }));

    std::vector<std::pair<std::string, J>> jobEvents;
    for (const auto& event : host.events()) {
        EXPECT_EQ(event.thread, std::this_thread::get_id());
        if (event.name != "burn:drives") {
            jobEvents.emplace_back(event.name, J(event.data));
        }
    }
    EXPECT_EQ(jobEvents,
              (std::vector<std::pair<std::string, J>>{
                  {"burn:phase", J{"check"}},
                  {"burn:progress", J{13}},
                  {"burn:progress", J{100}},
                  {"burn:error", J{"2 of 3 drives written and verified; /dev/sdc failed: writing "
                                   "/dev/sdc failed",
                                   {{"code", ""},
                                    {"fields", J::object()},
                                    {"raw",
                                     "ERROR:2 of 3 drives written and verified; /dev/sdc "
                                     "failed: writing /dev/sdc failed"}}}},
              }));

    auto seen = snapshots();
    ASSERT_GE(seen.size(), 6u);
    // Each is the whole list in the order given.
    for (const auto& snapshot : seen) {
        ASSERT_EQ(snapshot.size(), 3u);
        EXPECT_EQ(snapshot[0]["devicePath"], "/dev/sdb");
        EXPECT_EQ(snapshot[2]["devicePath"], "/dev/sdd");
    }
    EXPECT_EQ(seen[0], (J{entry("/dev/sdb", 0, "write", 0, -1, "running"),
                          entry("/dev/sdc", 0, "", 0, -1, "running"),
                          entry("/dev/sdd", 0, "", 0, -1, "running")}));
    // The snapshot after the failure: sdc failed with its sentence, sdb still going at its rate.
    auto failedAt = std::find_if(seen.begin(), seen.end(),
                                 [](const J& s) { return s[1]["outcome"] == "failed"; });
    ASSERT_NE(failedAt, seen.end());
    EXPECT_EQ(*failedAt,
              (J{entry("/dev/sdb", 40, "write", 31200000, 12, "running"),
                 entry("/dev/sdc", 0, "write", 0, -1, "failed", sdcError.c_str(), sdcFailure),
                 entry("/dev/sdd", 0, "write", 0, -1, "running")}));
    EXPECT_EQ(seen.back(),
              (J{entry("/dev/sdb", 100, "verify", 0, -1, "complete"),
                 entry("/dev/sdc", 0, "write", 0, -1, "failed", sdcError.c_str(), sdcFailure),
                 entry("/dev/sdd", 100, "write", 0, -1, "complete")}));

    // One job for the desktop, whose notification counts the drives that hold the image.
    ASSERT_EQ(host.ends.size(), 1u);
    EXPECT_EQ(host.starts, (std::vector<std::string>{"Writing an image to 3 drives"}));
    EXPECT_EQ(host.ends[0].title, "Flash partly failed");
    EXPECT_EQ(host.ends[0].body,
              "2 of 3 drives hold the image, written and verified. /dev/sdc failed: " + sdcError);
    EXPECT_FALSE(app.burning());
}

TEST_F(DrivesBurn, EveryDriveWrittenIsACompleteJob) {
    toolPrints(
        "DRIVE:/dev/sdb PHASE:write\nDRIVE:/dev/sdc PHASE:write\nPROGRESS:100\n"
        "RESULT:/dev/sdb ok\nRESULT:/dev/sdc ok\n",
        "exit 0");
    auto burned = app.BurnISOToDrives("/tmp/a.iso", {"/dev/sdb", "/dev/sdc"}, false, false);
    ASSERT_TRUE(burned) << burned.error();
    for (const auto& d : *burned) {
        EXPECT_EQ(d.outcome, DriveOutcome::Outcome::complete) << d.devicePath;
    }
    EXPECT_EQ(snapshots().back(), (J{entry("/dev/sdb", 100, "write", 0, -1, "complete"),
                                     entry("/dev/sdc", 100, "write", 0, -1, "complete")}));
    ASSERT_EQ(host.ends.size(), 1u);
    EXPECT_EQ(host.ends[0].title, "Flash complete");
    EXPECT_EQ(host.ends[0].body, "2 of 2 drives hold the image, written and verified.");
}

// A drive's failure comes with its code, values and line, in the snapshot and the outcome alike,
// for the page to say it in its language; a failure the helper gave no line for has none.
TEST_F(DrivesBurn, ADrivesFailureCarriesItsCodeAndLine) {
    const std::string sentence =
        "writing /dev/sdc failed at byte 123: No space left on device; the drive was changed and "
        "holds no usable data";
    const std::string coded = "DRIVE:/dev/sdc ERROR:" + sentence +
                              "\tcode=drive-write-failed drive=/dev/sdc offset=123 "
                              "detail=No%20space%20left%20on%20device "
                              "holds=no-usable-data";
    const J fields = {{"drive", "/dev/sdc"},
                      {"offset", "123"},
                      {"detail", "No space left on device"},
                      {"holds", "no-usable-data"}};
    struct Case {
        std::vector<std::string> devices;
        std::string output;
        std::string error;  // the failed drive's, the last given
        J failure;
    };
    const Case cases[] = {
        {{"/dev/sdb", "/dev/sdc"},
         coded + "\nRESULT:/dev/sdb ok\nRESULT:/dev/sdc failed 6\n",
         sentence,
         failure("drive-write-failed", fields, coded)},
        // No sentence of its own: the failure's status alone, and no code.
        {{"/dev/sdb", "/dev/sdc"},
         "RESULT:/dev/sdb ok\nRESULT:/dev/sdc failed 6\n",
         "exit status 6",
         nullptr},
        // One drive: the job's own line is its drive's.
        {{"/dev/sdc"},
         coded.substr(coded.find(' ') + 1) + "\n",
         sentence,
         failure("drive-write-failed", fields, coded.substr(coded.find(' ') + 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        toolPrints(c.output, "exit 6");
        auto burned = app.BurnISOToDrives("/tmp/a.iso", c.devices, false, false);
        ASSERT_TRUE(burned) << burned.error();
        const J last = J(*burned).back();
        EXPECT_EQ(last["outcome"], "failed");
        EXPECT_EQ(last["error"], c.error);
        EXPECT_EQ(last["failure"], c.failure);
        const J snapshot = snapshots().back().back();
        EXPECT_EQ(snapshot["error"], c.error);
        EXPECT_EQ(snapshot["failure"], c.failure);
        if (c.devices.size() > 1) {
            EXPECT_EQ(J(*burned)[0]["failure"], nullptr);
        }
    }
}

// Refused before anything was written, or not started at all: the call fails as BurnISO does,
// after the reason as a job event, and no drive was tried.
TEST_F(DrivesBurn, ARefusalFailsTheCallWithItsStatus) {
    const std::string reason =
        "/dev/sdc holds the running system (/): refused, nothing was written to any drive";
    // The refusal's code and fields travel with it, for the page to say it in its language.
    toolPrints("ERROR:" + reason + "\tcode=drive-holds-system drive=/dev/sdc mount=/\n", "exit 4");
    auto burned = app.BurnISOToDrives("/tmp/a.iso", {"/dev/sdb", "/dev/sdc"}, false, false);
    ASSERT_FALSE(burned);
    EXPECT_EQ(burned.error(), "exit status 4");
    ASSERT_EQ(host.events().size(), 1u);
    EXPECT_EQ(host.events()[0].name, "burn:error");
    EXPECT_EQ(
        J(host.events()[0].data),
        (J{reason,
           {{"code", "drive-holds-system"},
            {"fields", {{"drive", "/dev/sdc"}, {"mount", "/"}}},
            {"raw", "ERROR:" + reason + "\tcode=drive-holds-system drive=/dev/sdc mount=/"}}}));
    ASSERT_EQ(host.ends.size(), 1u);
    EXPECT_EQ(host.ends[0].title, "Flash failed");

    EnvGuard nowhere("PATH", standIns.emptyPath());
    burned = app.BurnISOToDrives("/tmp/a.iso", {"/dev/sdb", "/dev/sdc"}, false, false);
    ASSERT_FALSE(burned);
    EXPECT_TRUE(burned.error().starts_with("failed to start helper: pkexec")) << burned.error();
    EXPECT_FALSE(app.BurnISOToDrives("/tmp/a.iso", {}, false, false));
}

// Stopped: StopBurn reaches the one helper of the whole job, and every drive is stopped,
// also one the helper gave no result for.
TEST_F(DrivesBurn, StopBurnStopsEveryDrive) {
    const std::string seen = standIns.dir() / "seen";
    standIns.play("pkexec", "echo 'DRIVE:/dev/sdb PROGRESS:10'\nread line\necho \"$line\" > '" +
                                seen +
                                "'\necho 'RESULT:/dev/sdb stopped'\necho 'ERROR:stopped: the "
                                "drives hold no usable data'\nexit 9\n");
    std::expected<std::vector<DriveOutcome>, std::string> burned;
    std::thread burn([&] {
        burned = app.BurnISOToDrives("/tmp/a.iso", {"/dev/sdb", "/dev/sdc"}, false, false);
    });
    host.waitForEvents(1);
    EXPECT_TRUE(app.burning());
    EXPECT_TRUE(app.StopBurn());
    burn.join();
    ASSERT_TRUE(burned) << burned.error();
    EXPECT_EQ(apptest::readText(seen), "STOP\n");
    EXPECT_EQ(snapshots().back(), (J{entry("/dev/sdb", 10, "", 0, -1, "stopped"),
                                     entry("/dev/sdc", 0, "", 0, -1, "stopped")}));
    ASSERT_EQ(host.ends.size(), 1u);
    EXPECT_EQ(host.ends[0].title, "Flash stopped");
    EXPECT_FALSE(app.StopBurn());
}

// A helper killed mid-job leaves the drives it said nothing more of failed with its end.
TEST_F(DrivesBurn, DrivesWithoutAResultEndAsTheJobDid) {
    toolPrints("DRIVE:/dev/sdb PROGRESS:30\nRESULT:/dev/sdc ok\n", "kill -KILL $$");
    auto burned = app.BurnISOToDrives("/tmp/a.iso", {"/dev/sdb", "/dev/sdc"}, false, false);
    ASSERT_TRUE(burned) << burned.error();
    EXPECT_EQ(J(*burned)[0]["outcome"], "failed");
    EXPECT_EQ(J(*burned)[0]["error"], "signal: killed");
    EXPECT_EQ(J(*burned)[1]["outcome"], "complete");
}

// A stick pulled out mid-write fails with an I/O error; its own kernel name tells it is gone
// (a loop device detached is a new disk to the kernel), and its outcome says it was disconnected.
TEST_F(DrivesBurn, ADriveGoneMidWriteIsSaidToBeDisconnected) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root (loop devices)";
    }
    apptest::TempDir dir;
    std::vector<std::string> loops;
    std::vector<std::string> files{dir.path() / "a.img", dir.path() / "b.img"};
    // Only the loop devices still over our files are detached at the end: the number of one
    // detached by the test may be someone else's by then.
    struct Detach {
        std::vector<std::string>& files;
        ~Detach() {
            for (const auto& file : files) {
                auto held = apptest::run({"/sbin/losetup", "-j", file});
                for (std::size_t at = 0; held.ok() && at < held.output.size();) {
                    auto colon = held.output.find(':', at);
                    auto lf = held.output.find('\n', at);
                    if (colon == std::string::npos || lf == std::string::npos) {
                        break;
                    }
                    (void)apptest::run({"/sbin/losetup", "-d", held.output.substr(at, colon - at)});
                    at = lf + 1;
                }
            }
        }
    } detach{files};
    for (const auto& file : files) {
        apptest::writeFile(file, std::string(1 << 20, '\0'));
        auto attached = apptest::run({"/sbin/losetup", "-f", "--show", file});
        ASSERT_TRUE(attached.ok()) << attached.output;
        loops.push_back(base::trim(attached.output));
    }
    standIns.play("pkexec", "echo 'DRIVE:" + loops[1] + " PROGRESS:20'\n/sbin/losetup -d " +
                                loops[1] + "\necho 'DRIVE:" + loops[1] + " ERROR:writing " +
                                loops[1] +
                                " failed: Input/output error'\necho 'RESULT:" + loops[0] +
                                " ok'\necho 'RESULT:" + loops[1] + " failed 6'\nexit 11\n");
    auto burned = app.BurnISOToDrives("/tmp/a.iso", loops, false, false);
    ASSERT_TRUE(burned) << burned.error();
    EXPECT_EQ((*burned)[0].outcome, DriveOutcome::Outcome::complete);
    EXPECT_EQ((*burned)[1].error,
              loops[1] +
                  " was disconnected before the flash ended: it holds no usable data. Plug "
                  "it in again, then flash or restore it.");
    EXPECT_EQ(snapshots().back()[1]["error"], (*burned)[1].error);
}

}  // namespace

namespace {

// One drive given: the helper prints a one-drive job's lines, which are that drive's.
TEST_F(DrivesBurn, OneDriveIsTheHelpersOneDriveJob) {
    struct Case {
        const char* output;
        const char* then;
        const char* outcome;  // nullptr: the call fails
        const char* error;
        const char* title;
    };
    const Case cases[] = {
        {"PHASE:write\nPROGRESS:50\nPROGRESS:100\nEJECT:done\n", "exit 0", "complete", "",
         "Flash complete"},
        {"PHASE:write\nERROR:stopped while writing /dev/sdb; it holds no usable data\n", "exit 9",
         "stopped", "", "Flash stopped"},
        {"PHASE:write\nERROR:writing /dev/sdb failed: Input/output error\n", "exit 6", "failed",
         "writing /dev/sdb failed: Input/output error", "Flash failed"},
        {"ERROR:/dev/sdb is not a USB disk: refused, nothing was written\n", "exit 4", nullptr,
         "exit status 4", "Flash failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        host.ends.clear();
        toolPrints(c.output, c.then);
        auto burned = app.BurnISOToDrives("/tmp/a.iso", {"/dev/sdb"}, false, true);
        if (!c.outcome) {
            ASSERT_FALSE(burned);
            EXPECT_EQ(burned.error(), c.error);
        } else {
            ASSERT_TRUE(burned) << burned.error();
            ASSERT_EQ(burned->size(), 1u);
            EXPECT_EQ(J((*burned)[0])["outcome"], c.outcome);
            EXPECT_EQ((*burned)[0].error, c.error);
        }
        ASSERT_EQ(host.ends.size(), 1u);
        EXPECT_EQ(host.ends[0].title, c.title);
    }
    EXPECT_EQ(host.starts.back(), "Writing an image to /dev/sdb");
}

}  // namespace
