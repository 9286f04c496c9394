// The main loop as the shell's threads see it: which thread is the main one, and how any thread
// hands work to it. GLib only; included by the shell's own files.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace shell::detail {

inline bool onMainThread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

/// Queues `fn` to run on the main thread. Always goes through the loop (never runs `fn` in the
/// calling thread, unlike g_main_context_invoke when the loop is idle).
inline void postToMain(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace shell::detail
