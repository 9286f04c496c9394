// Device events: a GUdevClient filtered to one subsystem, and a debounce timer on the main loop.
#include "shell/device_watch.h"

#include <gudev/gudev.h>

#include <algorithm>
#include <utility>

#include "shell/handles.h"

namespace shell::detail {

// Turns a burst of uevents into one call of fire. Each event replaces the pending one-shot timer,
// and the callback that finally runs ends the burst before it calls out. The signal handler and
// the timer both hold a raw pointer to State, so the destructor detaches them before the state is
// freed.
struct DeviceWatcher::State {
    DeviceWatch watch;
    std::function<void()> fire;
    GObjectPtr<GUdevClient> client;
    guint timer = 0;
    gint64 burstStart = 0;  // monotonic µs of the first unreported event; 0 = none

    static void onEvent(GUdevClient*, const gchar*, GUdevDevice*, gpointer data) {
        auto& s = *static_cast<State*>(data);
        gint64 now = g_get_monotonic_time();
        if (s.burstStart == 0) {
            s.burstStart = now;
        }
        if (s.timer != 0) {
            g_source_remove(s.timer);
        }
        // Microseconds become milliseconds here. With quietMs 200 and maxDelayMs 1000, an event
        // 900 ms into the burst waits only 100 ms, and one after 1200 ms gives -200, clamped to 0.
        gint64 leftMs = s.watch.maxDelayMs - (now - s.burstStart) / 1000;
        auto delay = static_cast<guint>(std::clamp<gint64>(leftMs, 0, s.watch.quietMs));
        s.timer = g_timeout_add(delay, &State::onQuiet, &s);
    }

    static gboolean onQuiet(gpointer data) {
        auto& s = *static_cast<State*>(data);
        // Returning G_SOURCE_REMOVE destroys this source, so its id must not stay behind for
        // onEvent or the destructor to remove again.
        s.timer = 0;
        s.burstStart = 0;
        s.fire();
        return G_SOURCE_REMOVE;
    }
};

DeviceWatcher::DeviceWatcher(DeviceWatch watch, std::function<void()> fire)
    : state_(std::make_unique<State>()) {
    state_->watch = std::move(watch);
    state_->fire = std::move(fire);
    const gchar* subsystems[] = {state_->watch.subsystem.c_str(), nullptr};
    state_->client.reset(g_udev_client_new(subsystems));
    g_signal_connect(state_->client.get(), "uevent", G_CALLBACK(&State::onEvent), state_.get());
}

DeviceWatcher::~DeviceWatcher() {
    g_signal_handlers_disconnect_by_data(state_->client.get(), state_.get());
    if (state_->timer != 0) {
        g_source_remove(state_->timer);
    }
}

}  // namespace shell::detail
