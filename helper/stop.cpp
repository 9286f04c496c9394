#include "helper/stop.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace helper {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Made before main, so the handler never has to create it; its counter is non-zero from the
// first stop on.
const int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

void raiseEvent() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopEvent, &one, sizeof one);  // async-signal-safe
}

void onStop(int sig) {
    int none = 0;
    if (received.compare_exchange_strong(none, sig)) {
        raiseEvent();
    }
}

}  // namespace

void catchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(sig, &sa, nullptr);
    }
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

void requestStop(int sig) {
    received.store(sig);
    if (sig != 0) {
        raiseEvent();
    } else {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(stopEvent, &count, sizeof count);
    }
}

std::unexpected<Failure> stopped(int sig, const std::string& when) {
    const char* name = sigabbrev_np(sig);
    return fail(ExitCode::interrupted,
                "stopped by " +
                    (name ? "SIG" + std::string(name) : "signal " + std::to_string(sig)) + " " +
                    when);
}

}  // namespace helper
