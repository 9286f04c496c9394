#include "helper/stop.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

namespace helper {
namespace {

std::atomic<int> received{0};
std::atomic<bool> leftBehind{false};
static_assert(std::atomic<int>::is_always_lock_free);

// Made before main, so the handler never has to create it; its counter is non-zero from the
// first stop on.
const int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

void raiseEvent() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopEvent, &one, sizeof one);  // async-signal-safe
}

/// The first cause wins; async-signal-safe.
void onStop(int sig) {
    int none = 0;
    if (received.compare_exchange_strong(none, sig)) {
        raiseEvent();
    }
}

/// Lines of `fd` until its end; "STOP" (a CR before the LF allowed) asks for the stop. A line
/// longer than the buffer is no STOP and is skipped whole.
void readStopLines(int fd) {
    char line[64];
    std::size_t used = 0;
    bool skipping = false;
    for (;;) {
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the end of input (or an unreadable one) is not a stop
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                if (used < sizeof line) {
                    line[used++] = buf[i];
                } else {
                    skipping = true;
                }
                continue;
            }
            std::string_view text(line, used);
            if (text.ends_with('\r')) {
                text.remove_suffix(1);
            }
            if (!skipping && text == "STOP") {
                onStop(kStopLine);
            }
            used = 0;
            skipping = false;
        }
    }
}

}  // namespace

void catchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT}) {
        ::sigaction(sig, &sa, nullptr);
    }
    ::signal(SIGHUP, SIG_IGN);
}

bool watchStopLines(int fd, std::string* why) {
    try {
        std::thread([fd] { readStopLines(fd); }).detach();
    } catch (const std::system_error& e) {
        if (why) {
            *why = e.what();
        }
        return false;
    }
    return true;
}

int stopSignal() {
    return received.load();
}

bool stopRequested() {
    return received.load() != 0;
}

int stopFd() {
    return stopEvent;
}

void detachStopInChild() {
    // Another eventfd at the same number: a fork shares the parent's open file, which a write
    // here would make readable for every wait of the helper.
    const int own = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (own < 0 || ::dup3(own, stopEvent, O_CLOEXEC) < 0) {
        ::close(stopEvent);
    }
    if (own >= 0) {
        ::close(own);
    }
}

void requestStop(int sig) {
    received.store(sig);
    if (sig != 0) {
        raiseEvent();
    } else {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(stopEvent, &count, sizeof count);
    }
}

void leaveBehind(int fd) {
    if (fd >= 0) {
        leftBehind = true;
    }
}

void exitLeavingBehind(int status) {
    if (!leftBehind) {
        return;
    }
    std::fflush(nullptr);
    // Like fork, but sharing the descriptor table: while the child holds it, this process's
    // exit closes nothing. The child runs no library code: two system calls.
    long pid = ::syscall(SYS_clone, CLONE_FILES | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::syscall(SYS_close_range, 0U, ~0U, 0U);
        ::syscall(SYS_exit_group, 0);
    }
    ::_exit(status);
}

namespace {

/// A stop's `when` on the ERROR line: what the job was doing ("during") and on what drive or
/// file ("target"); a `when` of another form goes as it is.
std::vector<Field> stopFields(const std::string& when) {
    static constexpr std::pair<std::string_view, std::string_view> kDuring[] = {
        {"before anything was changed", "start"},
        {"before anything was read", "start-save"},
        {"before writing ", "before-write"},
        {"while writing ", "write"},
        {"while flushing ", "flush"},
        {"while verifying ", "verify"},
        {"while formatting ", "format"},
        {"while copying files to ", "copy"},
        {"while splitting ", "split"},
        {"while reading ", "read"},
        {"while renaming ", "rename"},
        {"while planning the image's files for ", "plan"},
        {"while planning the image's files", "plan"},
    };
    constexpr std::string_view kMaySaved = " (it may have been saved)";
    for (const auto& [words, during] : kDuring) {
        if (!when.starts_with(words)) {
            continue;
        }
        std::string target = when.substr(words.size());
        if (words.back() != ' ' && !target.empty()) {
            continue;  // more words after a phrase that takes no target
        }
        if (during == "rename") {
            if (!target.ends_with(kMaySaved)) {
                continue;
            }
            target.resize(target.size() - kMaySaved.size());
        }
        std::vector<Field> fields{{"during", std::string(during)}};
        if (!target.empty()) {
            fields.push_back({"target", std::move(target)});
        }
        return fields;
    }
    return {{"when", when}};
}

}  // namespace

std::unexpected<Failure> stopped(int sig, const std::string& when) {
    std::vector<Field> fields = stopFields(when);
    if (sig == kStopLine) {
        return fail(ExitCode::interrupted, "stopped on request " + when,
                    {codes::stoppedOnRequest, std::move(fields)});
    }
    const char* name = sigabbrev_np(sig);
    const std::string signal = name ? "SIG" + std::string(name) : "signal " + std::to_string(sig);
    fields.insert(fields.begin(), {"signal", signal});
    return fail(ExitCode::interrupted, "stopped by " + signal + " " + when,
                {codes::stoppedBySignal, std::move(fields)});
}

}  // namespace helper
