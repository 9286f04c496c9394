// Shared pieces of the App tests: temporary trees, stand-ins on PATH, a recording shell host,
// stdout capture and a small process runner.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/host.h"
#include "tests/lib/temp_dir.h"

namespace apptest {

using testlib::TempDir;

/// Creates the parent directories and writes `contents` to `path`.
void writeFile(const std::string& path, const std::string& contents);
std::string readText(const std::string& path);
void makeDirs(const std::string& path);
/// A symbolic link at `link` whose target is exactly `target`.
void makeSymlink(const std::string& target, const std::string& link);

/// Sets an environment variable for the scope and restores the previous value afterwards.
class EnvGuard {
  public:
    EnvGuard(std::string name, const std::string& value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

/// A directory of stand-ins (tests/app/stand-in linked under the names given) and their
/// scenarios. `path()` is the PATH value that puts the stand-ins first.
class StandIns {
  public:
    explicit StandIns(const std::vector<std::string>& names);
    /// Writes the shell script that the stand-in `name` plays.
    void play(const std::string& name, const std::string& script) const;
    /// Every recorded run of `name`, each as its argument list.
    std::vector<std::vector<std::string>> runs(const std::string& name) const;
    std::string path() const;
    /// A PATH value naming only an empty directory: no program can be found through it.
    std::string emptyPath() const;
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    EnvGuard env_;
};

/// Redirects this process's standard output (fd 1) into a file until text() is called.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    /// Restores fd 1 and returns what was written meanwhile.
    std::string text();

  private:
    int saved_ = -1;
    TempDir dir_;
    bool restored_ = false;
};

/// A shell host that records events with the thread that emitted them, and the options of each
/// file dialog asked for (which it answers with "no dialog in tests").
class RecordingHost : public shell::Host {
  public:
    struct Event {
        std::string name;
        nlohmann::json::array_t data;
        std::thread::id thread;
    };
    void emitEvent(std::string name, nlohmann::json::array_t data) override;
    std::expected<std::vector<std::string>, std::string> openFileDialog(
        const shell::FileDialogOptions& options) override;

    std::vector<Event> events() const;
    std::vector<shell::FileDialogOptions> dialogs() const;
    /// The data of every "burn:progress" event, in order.
    std::vector<int> progress() const;
    /// Blocks until at least `count` events have arrived.
    void waitForEvents(std::size_t count) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Event> events_;
    std::vector<shell::FileDialogOptions> dialogs_;
};

/// Outcome and standard output of a finished command (its standard error is discarded).
struct Ran {
    std::expected<void, std::string> outcome;  ///< the start error or base::Subprocess::wait's
    std::string output;
    bool ok() const { return outcome.has_value(); }
};
/// Runs argv (found through PATH) to the end, with `extraEnv` ("NAME=value") added.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

/// Number of open descriptors of this process.
std::size_t openFdCount();

}  // namespace apptest
