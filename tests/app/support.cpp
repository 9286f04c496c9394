#include "support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/subprocess.h"

namespace fs = std::filesystem;

namespace apptest {

void makeDirs(const std::string& path) {
    fs::create_directories(path);
}

void writeFile(const std::string& path, const std::string& contents) {
    makeDirs(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Flushing before the test brings a failed write out here; in the stream's destructor it would
    // be lost.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void makeSymlink(const std::string& target, const std::string& link) {
    makeDirs(fs::path(link).parent_path());
    fs::create_symlink(target, link);
}

EnvGuard::EnvGuard(std::string name, const std::string& value) : name_(std::move(name)) {
    // The old value is copied before setenv, which may invalidate the pointer; had_ keeps unset
    // apart from set to empty.
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

EnvGuard::~EnvGuard() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// dir_ is declared before env_, so the directory exists when its path is exported and outlives the
// variable.
StandIns::StandIns(const std::vector<std::string>& names) : env_("STANDIN_DIR", dir_.path()) {
    makeDirs(dir_ / "bin");
    makeDirs(dir_ / "empty");
    for (const auto& name : names) {
        makeSymlink(VANTELIO_APP_TEST_DIR "/stand-in", dir_ / ("bin/" + name));
        play(name, "exit 0\n");
    }
}

void StandIns::play(const std::string& name, const std::string& script) const {
    writeFile(dir_ / (name + ".sh"), script);
}

std::vector<std::vector<std::string>> StandIns::runs(const std::string& name) const {
    std::vector<std::vector<std::string>> result;
    std::istringstream lines(readText(dir_ / (name + ".argv")));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> args;
        std::size_t start = 0;
        // Each line is one run and each argument ends in a NUL: "a", NUL, NUL gives {"a", ""}, and
        // a run without arguments gives an empty list.
        for (std::size_t nul; (nul = line.find('\0', start)) != std::string::npos;
             start = nul + 1) {
            args.push_back(line.substr(start, nul - start));
        }
        result.push_back(std::move(args));
    }
    return result;
}

std::string StandIns::path() const {
    return dir_ / "bin" + ":/usr/local/bin:/usr/bin:/bin";
}

std::string StandIns::emptyPath() const {
    return dir_ / "empty";
}

StdoutCapture::StdoutCapture() {
    // Text buffered earlier would otherwise land in the capture file.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int fd = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

std::string StdoutCapture::text() {
    if (!restored_) {
        // Buffered text must reach the file before fd 1 is switched back. restored_ keeps later
        // calls, the destructor's included, from closing saved_ twice.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        restored_ = true;
    }
    return readText(dir_ / "stdout");
}

StdoutCapture::~StdoutCapture() {
    text();
}

void RecordingHost::emitEvent(std::string name, nlohmann::json::array_t data) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::move(name), std::move(data), std::this_thread::get_id()});
    }
    arrived_.notify_all();
}

std::expected<std::vector<std::string>, std::string> RecordingHost::openFileDialog(
    const shell::FileDialogOptions& options) {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(options);
    return std::unexpected(std::string("no dialog in tests"));
}

std::vector<shell::FileDialogOptions> RecordingHost::dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
}

std::vector<RecordingHost::Event> RecordingHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<int> RecordingHost::progress() const {
    std::vector<int> values;
    // events() locks the mutex and returns a copy, so this method must not hold it already.
    for (const auto& event : events()) {
        if (event.name == "burn:progress" && event.data.size() == 1) {
            values.push_back(event.data[0].get<int>());
        }
    }
    return values;
}

void RecordingHost::waitForEvents(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // The predicate covers events that came before the call and spurious wakeups; there is no time
    // limit.
    arrived_.wait(lock, [&] { return events_.size() >= count; });
}

Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> command;
    // With env in front, a program that cannot be found is no longer a start error: env starts,
    // then exits with 127.
    if (!extraEnv.empty()) {
        command.push_back("env");
        command.insert(command.end(), extraEnv.begin(), extraEnv.end());
    }
    command.insert(command.end(), argv.begin(), argv.end());
    Ran ran;
    auto collected = base::runCollecting(command);
    if (!collected) {
        ran.outcome = std::unexpected(collected.error().text);
        return ran;
    }
    ran.output = std::move(collected->output);
    ran.outcome = std::move(collected->outcome);
    return ran;
}

std::size_t openFdCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    // The count includes the descriptor the iterator itself holds on the directory, so compare two
    // counts.
    return count;
}

}  // namespace apptest
