// A burn to several drives: every drive checked before any changes, the image read once, one
// writer thread per drive, each drive verified as soon as its own write ends, and a drive that
// fails (or stops making progress) failing alone.
#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/fd.h"
#include "helper/job_impl.h"
#include "helper/stop.h"
#include "helper/target/open.h"
#include "helper/write/feed.h"

namespace helper {
namespace {

using Clock = std::chrono::steady_clock;

/// The ring every drive is fed from: 16 chunks of 4 MiB. With a raw image a drive that falls
/// more than that behind reads its own chunks from the file; with a compressed one the fastest
/// waits once the slowest holds the oldest chunk.
constexpr std::size_t kFeedSlots = 16;
/// Each drive's own rings (its read-ahead from the feed, its read-back): two chunks each.
constexpr std::size_t kDriveSlots = 2;
/// A drive whose write, flush or read-back has not moved for this long is given up on.
constexpr auto kStallLimit = std::chrono::seconds(30);
/// How often the job looks at its drives when no line wakes it.
constexpr int kTickMs = 200;

std::int64_t ticks(Clock::time_point t) {
    return t.time_since_epoch().count();
}

/// Lines the drives' threads hand to the job's thread, which prints every line.
class Lines {
  public:
    Lines() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!wake_) {
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
    }
    void post(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    }
    std::deque<std::string> take() {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    /// Waits for a line, a stop or `ms`.
    void wait(int ms) const {
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {stopFd(), POLLIN, 0}};
        ::poll(fds, stopRequested() ? 1 : 2, ms);
    }

  private:
    base::Fd wake_;
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

enum class Outcome { running, ok, failed, stopped };

}  // namespace

/// One drive of the job: its own Job (its checks, its open disk, its buffers, what it holds),
/// and what the drive's thread tells the job's.
struct DriveRun {
    explicit DriveRun(const Command& whole, const std::string& device, const JobEnv& env)
        : cmd(whole) {
        cmd.device = device;
        cmd.devices = {device};
        job = std::make_unique<Job>(cmd, env);
    }

    Command cmd;
    std::unique_ptr<Job> job;
    std::atomic<std::uint64_t> done{0};  ///< work units, of `units`
    std::uint64_t units = 1;
    std::atomic<std::int64_t> lastMove{0};
    std::atomic<bool> working{false};  ///< between its first phase and its end
    std::atomic<bool> written{false};  ///< its write ended: a stall leaves it unverified
    std::atomic<bool> ended{false};
    std::atomic<int> percent{0};
    bool givenUp = false;
    std::optional<Failure> stall;           ///< why it was given up on (the job's thread)
    Outcome ownOutcome = Outcome::running;  ///< the drive's thread's, once `ended`
    std::optional<Failure> ownFailure;
    Result<> ownResult;
    RateMeter rate;
    std::thread thread;
};

Result<> Job::refuseGivenTwice() const {
    const std::vector<std::string>& devices = cmd_.devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (devices[i] == devices[j]) {
                return refuse(devices[i], "it was given twice", codes::driveGivenTwice);
            }
        }
    }
    return {};
}

Result<> Job::burnSeveral(Progress& progress, dev_t imageDevice, SizeKind sizeKind) {
    ImageSource& image = *image_;
    const std::vector<std::string>& devices = cmd_.devices;
    if (auto r = refuseGivenTwice(); !r) {
        return r;
    }
    // Every check of every drive before anything changes on any; the first refusal names its
    // drive and nothing is written anywhere.
    std::vector<std::unique_ptr<DriveRun>> drives;
    std::vector<std::pair<DiskInfo, std::vector<MountEntry>>> checked;
    for (const std::string& device : devices) {
        auto& d = *drives.emplace_back(std::make_unique<DriveRun>(cmd_, device, env_));
        auto c = d.job->checkTarget(image.size, imageDevice, sizeKind);
        if (!c) {
            return std::unexpected(c.error());
        }
        for (const auto& [other, mounts] : checked) {
            if (other.dev == c->first.dev) {
                return refuse(device, "it is " + other.path + ", given twice",
                              codes::driveGivenTwiceAs, {{"as", other.path}});
            }
        }
        checked.push_back(std::move(*c));
    }
    // The memory of the whole job, before any change: each drive's, the shared ring, and a
    // decoded stream's first MiB.
    for (auto& d : drives) {
        if (auto r = d->job->allocate(cmd_.reformat, kDriveSlots); !r) {
            return r;
        }
    }
    FeedPlan plan;
    plan.size = image.size;
    if (image.stream) {
        plan.stream = image.stream.get();
        plan.finish = [&image] { return image.stream->finish(); };
        plan.shortText = "the decoded image ended early";
    } else {
        plan.file = std::make_unique<FileSource>(io_, image.fd.get());
        plan.shortText = "the file is shorter than when it was opened";
    }
    auto feed = std::make_unique<Feed>(std::move(plan), drives.size(), kFeedSlots);
    // The first change: each drive's mounts released and the drive opened, in the order given.
    for (std::size_t i = 0; i < drives.size(); ++i) {
        if (auto r = drives[i]->job->takeTarget(std::move(checked[i].first), checked[i].second);
            !r) {
            return r;
        }
    }

    for (auto& d : drives) {
        d->units = d->job->burnUnits(image.size);
    }
    Feed* shared = feed.get();
    return runDrives(
        drives, progress,
        [&image, shared, &drives](std::size_t i, Progress& own,
                                  const std::function<void(const char*)>& enter) {
            return drives[i]->job->writeAndVerify(image, own, enter, &shared->source(i));
        },
        [shared](std::size_t i) { return shared->waiting(i); },
        [shared](std::size_t i) { shared->drop(i); });
}

Result<> Job::runDrives(std::vector<std::unique_ptr<DriveRun>>& drives, Progress& progress,
                        const DriveWork& driveWork, const std::function<bool(std::size_t)>& waiting,
                        const std::function<void(std::size_t)>& drop) {
    Lines lines;
    const std::size_t n = drives.size();
    progress.rebase(100 * n);
    progress.start();
    for (std::size_t i = 0; i < n; ++i) {
        DriveRun* drive = drives[i].get();
        drive->lastMove = ticks(Clock::now());
        auto say = [&lines, drive](const std::string& text) {
            lines.post("DRIVE:" + drive->cmd.device + " " + text);
        };
        auto work = [&, i, drive, say] {
            DriveRun& d = *drive;
            Job& job = *d.job;
            Progress own(-1, d.units);
            own.observe([&d, say](std::uint64_t done, int percent) {
                d.done = done;
                d.lastMove = ticks(Clock::now());
                if (percent != d.percent.exchange(percent)) {
                    say("PROGRESS:" + std::to_string(percent));
                }
            });
            say("PROGRESS:0");
            Result<> r;
            try {
                r = driveWork(i, own, [&](const char* word) {
                    d.lastMove = ticks(Clock::now());
                    d.written = d.written || std::string_view(word) == "flush" ||
                                std::string_view(word) == "verify";
                    d.working = true;
                    say(std::string("PHASE:") + word);
                });
                if (r) {
                    own.finish();
                }
            } catch (const std::exception& e) {
                r = fail(ExitCode::internalError,
                         "internal error while working on " + d.cmd.device + ": " + e.what());
            }
            drop(i);
            d.working = false;
            if (r) {
                job.ejectIfAsked(say);
            }
            job.settle(r, true, false);  // udev is asked once the job's lines are out
            if (!r && r.error().code != ExitCode::interrupted) {
                say("ERROR:" + errorOutput(r.error()));
            }
            if (!r) {
                d.ownFailure = r.error();
            }
            d.ownResult = r;
            d.ownOutcome = r                                         ? Outcome::ok
                           : r.error().code == ExitCode::interrupted ? Outcome::stopped
                                                                     : Outcome::failed;
            d.ended = true;
            lines.post({});  // wakes the job's thread
        };
        DriveRun& d = *drive;
        try {
            d.thread = std::thread(work);
        } catch (const std::system_error& e) {
            d.ownFailure =
                Failure{ExitCode::internalError, "internal error before anything was changed on " +
                                                     d.cmd.device + ": " + e.what()};
            d.ownOutcome = Outcome::failed;
            d.ended = true;
            drop(i);
        }
    }

    // The job's thread prints every line, each drive's rate once a second, the whole job's
    // progress, and gives up on a drive that stopped moving.
    std::uint64_t shown = 0;
    for (;;) {
        lines.wait(kTickMs);
        for (std::string& line : lines.take()) {
            if (!line.empty()) {
                progress.line(line);
            }
        }
        const auto now = Clock::now();
        bool running = false;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            DriveRun& d = *drives[i];
            if (d.ended || d.givenUp) {
                sum += 100;
                continue;
            }
            sum += static_cast<std::uint64_t>(d.percent.load());
            running = true;
            if (!d.working) {
                continue;
            }
            if (waiting(i)) {
                d.lastMove = ticks(now);  // starved by the feed, not stalled
            }
            if (ticks(now) - d.lastMove.load() > std::chrono::nanoseconds(kStallLimit).count()) {
                // A write stuck in the kernel cannot be interrupted: the drive is failed and its
                // thread left where it is; the job ends without it.
                d.givenUp = true;
                drop(i);
                Failure f{ExitCode::writeError,
                          "giving up on " + d.cmd.device + ": it made no progress for " +
                              std::to_string(kStallLimit.count()) + " seconds"};
                f.drive = d.written ? DriveState::unverified : DriveState::wiped;
                progress.line("DRIVE:" + d.cmd.device + " ERROR:" + errorOutput(f));
                d.stall = f;
                leaveBehind(d.job->disk_->target.fd.get());
                continue;
            }
            if (auto rate = d.rate.sample(d.done.load(), d.units, now)) {
                progress.line("DRIVE:" + d.cmd.device + " " + RateMeter::line(*rate));
            }
        }
        if (sum > shown) {
            progress.advance(sum - shown);
            shown = sum;
        }
        if (!running) {
            break;
        }
    }
    bool leftBehind = false;
    for (auto& d : drives) {
        if (d->givenUp) {
            leftBehind = true;
        } else if (d->thread.joinable()) {
            d->thread.join();
        }
    }
    for (std::string& line : lines.take()) {
        if (!line.empty()) {
            progress.line(line);
        }
    }

    // One result line per drive, in the order given; the job's status and its sentence.
    std::size_t good = 0;
    bool stoppedAny = false;
    std::optional<Failure> first;
    std::string failures;
    for (auto& d : drives) {
        const Outcome outcome = d->givenUp ? Outcome::failed : d->ownOutcome;
        const Failure* failure = d->givenUp      ? &*d->stall
                                 : d->ownFailure ? &*d->ownFailure
                                                 : nullptr;
        switch (outcome) {
            case Outcome::ok:
            case Outcome::running:
                ++good;
                progress.line("RESULT:" + d->cmd.device + " ok");
                continue;
            case Outcome::stopped:
                stoppedAny = true;
                progress.line("RESULT:" + d->cmd.device + " stopped");
                failures += "; " + d->cmd.device + " stopped: " + errorLine(*failure);
                break;
            case Outcome::failed:
                progress.line("RESULT:" + d->cmd.device + " failed " +
                              std::to_string(static_cast<int>(failure->code)));
                failures += "; " + d->cmd.device + " failed: " + errorLine(*failure);
                break;
        }
        if (!first) {
            first = *failure;
        }
    }
    if (!stoppedAny) {
        progress.finish();
    }
    {
        // udev reads every written drive again (but one given up on), all at once (each a wait
        // of two seconds at most), once the job has said how it ended.
        std::vector<std::thread> reprobes;
        for (auto& d : drives) {
            if (d->givenUp) {
                continue;
            }
            auto reprobe = [&d] { d->job->reprobeIfWritten(d->ownResult); };
            try {
                reprobes.emplace_back(reprobe);
            } catch (const std::system_error&) {
                reprobe();
            }
        }
        for (std::thread& t : reprobes) {
            t.join();
        }
    }
    if (good == n) {
        return {};
    }
    const std::string summary = std::to_string(good) + " of " + std::to_string(n) +
                                " drives written and verified" + failures;
    const Coded coded{
        codes::someDrivesFailed,
        {{"written", std::to_string(good)}, {"total", std::to_string(n)}, {"detail", failures}}};
    const ExitCode code = stoppedAny ? ExitCode::interrupted
                          : good > 0 ? ExitCode::someFailed
                                     : first->code;
    if (leftBehind) {
        // A drive given up on still has its thread inside a write, with this job's memory: the
        // helper ends here, without closing its drive (exitLeavingBehind).
        std::fprintf(stderr, "%s\n", summary.c_str());
        progress.line("ERROR:" + summary + '\t' + codedText(coded));
        exitLeavingBehind(static_cast<int>(code));
    }
    if (stoppedAny) {
        // A drive's reader left behind by the stop may still be on its way out of its Job.
        [[maybe_unused]] auto* kept = new auto(std::move(drives));
    }
    return fail(code, summary, coded, summary);
}

Result<> Job::burnWindowsSeveral(const ImageSource& image, dev_t imageDevice, WindowsFiles& files) {
    if (auto r = refuseGivenTwice(); !r) {
        return r;
    }
    auto wp = planWindows(image, files);
    if (!wp) {
        return std::unexpected(wp.error());
    }
    // Every check of every drive, then the memory of each, before anything changes on any.
    std::vector<std::unique_ptr<DriveRun>> drives;
    std::vector<DiskInfo> given;
    for (const std::string& device : cmd_.devices) {
        auto& d = *drives.emplace_back(std::make_unique<DriveRun>(cmd_, device, env_));
        auto c = d.job->checkTarget(image.size, imageDevice, SizeKind::file);
        if (!c) {
            return std::unexpected(c.error());
        }
        for (const DiskInfo& other : given) {
            if (other.dev == c->first.dev) {
                return refuse(device, "it is " + other.path + ", given twice",
                              codes::driveGivenTwiceAs, {{"as", other.path}});
            }
        }
        given.push_back(std::move(c->first));
    }
    for (auto& d : drives) {
        if (auto r = d->job->allocate(true, kDriveSlots); !r) {
            return r;
        }
    }
    // One split for every drive (each drive's phase; the first half of the job's bar), made by
    // the child, which then sends its parts to each drive as it sends the image's files.
    const std::uint64_t splitUnits = wp->install ? 2 * wp->tree[*wp->install].size : 0;
    Progress progress(env_.progressFd, splitUnits == 0 ? 1 : 2 * splitUnits);
    if (wp->install) {
        progress.start();
        auto everyDrive = [&](const char* word) {
            for (const std::string& device : cmd_.devices) {
                progress.line("DRIVE:" + device + " PHASE:" + word);
            }
        };
        if (auto r = splitInstall(image, *wp, files, progress, everyDrive); !r) {
            return r;
        }
    }
    // Each drive's file system made in memory and the tree laid on it (a drive too small for
    // the files refused), then every check again, still before any change.
    for (std::size_t i = 0; i < drives.size(); ++i) {
        if (auto r = drives[i]->job->prepareWindows(image, *wp, given[i], [](const char*) {}); !r) {
            return r;
        }
    }
    std::vector<std::pair<DiskInfo, std::vector<MountEntry>>> checked;
    for (std::size_t i = 0; i < drives.size(); ++i) {
        auto c = drives[i]->job->checkAgain(given[i], image.size, imageDevice, SizeKind::file);
        if (!c) {
            return std::unexpected(c.error());
        }
        checked.push_back(std::move(*c));
    }
    // A channel to the child for each drive: each copies and verifies at its own pace, the
    // image's bytes (and the split's) read once more for each through the page cache.
    std::vector<WindowsFiles> streams;
    streams.reserve(drives.size());
    for (std::size_t i = 0; i < drives.size(); ++i) {
        auto stream = files.openStream();
        if (!stream) {
            return std::unexpected(stream.error());
        }
        streams.push_back(std::move(*stream));
    }
    // The first change: each drive's mounts released and the drive opened, in the order given.
    for (std::size_t i = 0; i < drives.size(); ++i) {
        if (auto r = drives[i]->job->takeTarget(std::move(checked[i].first), checked[i].second);
            !r) {
            return r;
        }
    }
    const WindowsShares shares(wp->fileBytes, 0);
    for (auto& d : drives) {
        d->units = shares.total();
    }
    const ImageKind& kind = files.kind();
    auto r = runDrives(
        drives, progress,
        [&](std::size_t i, Progress& own, const std::function<void(const char*)>& enter) {
            Job& job = *drives[i]->job;
            enter("format");
            auto written = job.writeWindows(kind, streams[i], shares.format, own, enter);
            if (written) {
                warn(rereadPartitions(job.disk_->target));
            }
            return written;
        },
        [](std::size_t) { return false; }, [](std::size_t) {});
    files.end();
    return r;
}

}  // namespace helper
