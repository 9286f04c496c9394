// One owner per C handle: a unique_ptr alias for each GLib/GTK/WebKit type the shell keeps.
// Included only by the shell's GTK code.
#pragma once

#include <memory>

#include <glib-object.h>
#include <glib.h>

namespace shell {

/// Calls `fn` on the held pointer; a stateless deleter, so the aliases stay pointer-sized.
template <auto fn>
struct CallDeleter {
    template <class T>
    void operator()(T* p) const {
        fn(p);
    }
};

/// A counted GObject reference (g_object_unref on release).
template <class T>
using GObjectPtr = std::unique_ptr<T, CallDeleter<g_object_unref>>;

using GCharPtr = std::unique_ptr<gchar, CallDeleter<g_free>>;
using GErrorPtr = std::unique_ptr<GError, CallDeleter<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, CallDeleter<g_bytes_unref>>;
using GStrvPtr = std::unique_ptr<gchar*, CallDeleter<g_strfreev>>;

inline void freeStringList(GSList* list) {
    g_slist_free_full(list, g_free);
}
/// A GSList whose items are g_free'd strings (file chooser results).
using GStringListPtr = std::unique_ptr<GSList, CallDeleter<freeStringList>>;

/// Takes a new reference to `object` (for borrowed pointers handed to us by a signal).
template <class T>
GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace shell
