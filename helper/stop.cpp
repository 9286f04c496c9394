#include "helper/stop.h"

#include <signal.h>

#include <atomic>
#include <cstring>

namespace helper {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onStop(int sig) {
    int none = 0;
    received.compare_exchange_strong(none, sig);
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

void requestStop(int sig) {
    received.store(sig);
}

std::unexpected<Failure> stopped(int sig, const std::string& when) {
    const char* name = sigabbrev_np(sig);
    return fail(ExitCode::interrupted,
                "stopped by " +
                    (name ? "SIG" + std::string(name) : "signal " + std::to_string(sig)) + " " +
                    when);
}

}  // namespace helper
