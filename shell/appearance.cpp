// The desktop's look: the settings portal on the session bus (org.freedesktop.appearance, and
// GNOME's interface namespace), GNOME's interface GSettings where its schema is installed, and
// what they ask of GTK's settings and the web view's zoom.
#include "shell/appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "shell/handles.h"

namespace shell::detail {

namespace {

// Turns the desktop's stated preferences into GTK settings and a zoom for the page. Once the
// session bus request ends, the text size is read from GSettings, change signals are subscribed to
// and one asynchronous read per key in kKeys is sent. Replies and signals meet in State::take,
// which stores the value and applies the look again. lookOf reduces the stored settings to a Look,
// and zoomFor works out how much of the text size the font resolution leaves to add. Callbacks
// hold a raw pointer to State, so the destructor has to cancel or disconnect them before State is
// freed.
constexpr std::string_view kAppearance = "org.freedesktop.appearance";
constexpr std::string_view kInterface = "org.gnome.desktop.interface";

// Stores the value only when the variant holds exactly T: a double sent for a std::uint32_t field
// is refused, the field keeps its old value and the caller gets false.
template <class T>
bool take(std::optional<T>& field, const DesktopSettings::Value& value) {
    if (const T* v = std::get_if<T>(&value)) {
        field = *v;
        return true;
    }
    return false;
}

}  // namespace

// A value equal to the stored one also returns true, so a repeated signal runs State::apply again,
// which compares before it writes.
bool DesktopSettings::set(std::string_view ns, std::string_view key, Value value) {
    if (ns == kAppearance) {
        if (key == "color-scheme") {
            return take(colorScheme, value);
        }
        if (key == "contrast") {
            return take(contrast, value);
        }
        if (key == "reduced-motion") {
            return take(reducedMotion, value);
        }
    } else if (ns == kInterface) {
        if (key == "enable-animations") {
            return take(enableAnimations, value);
        }
        if (key == "text-scaling-factor") {
            return take(portalTextScale, value);
        }
    }
    return false;
}

// A preference the desktop left out stays empty here, which State::apply takes as "leave alone",
// while false lets it hand back an earlier override. Color schemes 0 and 2 both give dark = false.
Look lookOf(const DesktopSettings& s) {
    Look look;
    if (s.colorScheme) {
        look.dark = *s.colorScheme == 1;
    }
    if (s.contrast) {
        look.highContrast = *s.contrast == 1;
    }
    if (s.reducedMotion || s.enableAnimations) {
        // Either source is enough: reducedMotion 0 with enableAnimations false still gives true.
        // An empty optional compares unequal to a value, so a missing source does not count.
        look.reducedMotion = s.reducedMotion == 1u || s.enableAnimations == false;
    }
    // The portal's factor wins over the GSettings one, and 1.0 stands in when neither is known.
    double scale = s.portalTextScale.value_or(s.gsettingsTextScale.value_or(1.0));
    // std::clamp would let NaN through, so a factor that is not finite falls back to 1.0; a finite
    // 5.0 becomes 3.0.
    look.textScale = std::isfinite(scale) ? std::clamp(scale, 0.5, 3.0) : 1.0;
    return look;
}

// For example, 122880 is 120 dpi, a dpiScale of 1.25: a textScale of 1.25 then needs no more zoom
// (1.0), while 1.5 gives 1.5 / 1.25 = 1.2. With the resolution unset, 1.5 is returned whole.
double zoomFor(double textScale, int xftDpi) {
    double dpiScale = xftDpi > 0 ? xftDpi / (96.0 * 1024) : 1.0;
    // A little slack: GNOME rounds the resolution to whole 1024ths.
    if (textScale <= dpiScale * 1.001) {
        return 1.0;
    }
    return textScale / dpiScale;
}

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

/// The portal's settings that we read at start, in its namespaces.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKeys{{
    {kAppearance, "color-scheme"},
    {kAppearance, "contrast"},
    {kAppearance, "reduced-motion"},
    {kInterface, "enable-animations"},
    {kInterface, "text-scaling-factor"},
}};

/// A portal value: the older Read wraps it in one more variant than ReadOne does.
std::optional<DesktopSettings::Value> valueOf(GVariant* value) {
    // Takes a reference of its own, so that the loop can drop each wrapper after fetching its
    // content and the final unref balances in both cases, wrapped or not. The caller's reference
    // is untouched.
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<DesktopSettings::Value> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        out = g_variant_get_uint32(v);
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32) && g_variant_get_int32(v) >= 0) {
        // A negative INT32 matches no branch and leaves the result empty, rather than wrapping
        // round to a huge unsigned number.
        out = static_cast<std::uint32_t>(g_variant_get_int32(v));
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
        out = g_variant_get_boolean(v) != FALSE;
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) {
        out = g_variant_get_double(v);
    }
    g_variant_unref(v);
    return out;
}

// Tells cancellation, after which onBus must not touch its State pointer, from a plain failure
// such as a missing bus, where State is still alive.
bool cancelled(const GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// Lives on the heap behind state_, so its address stays fixed while GLib holds it as callback data
// and as the location of the weak view pointer.
struct AppearanceFollower::State {
    WebKitWebView* view = nullptr;  // weak: nulled when the view goes
    GtkSettings* gtk = gtk_settings_get_default();
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    GObjectPtr<GDBusConnection> bus;
    // 0 means not subscribed; the destructor relies on that when the bus never came.
    guint subscription = 0;
    GObjectPtr<GSettings> interface;
    DesktopSettings settings;
    // GTK settings given an application value here, handed back to the desktop's own value
    // (gtk_settings_reset_property) when the desktop no longer asks for it.
    bool setDark = false;
    bool setTheme = false;
    bool setAnimations = false;

    /// A boolean GTK setting: our value when `wanted`, else the desktop's own again.
    void follow(const char* property, std::optional<bool> wanted, bool value, bool& isSet) {
        // An empty wish changes nothing, not even an override made earlier; only an explicit false
        // resets it.
        if (!wanted) {
            return;
        }
        if (*wanted) {
            gboolean now = FALSE;
            g_object_get(gtk, property, &now, nullptr);
            if ((now != FALSE) != value) {
                g_object_set(gtk, property, value ? TRUE : FALSE, nullptr);
            }
            isSet = true;
        } else if (isSet) {
            gtk_settings_reset_property(gtk, property);
            isSet = false;
        }
    }

    void apply() {
        Look look = lookOf(settings);
        follow("gtk-application-prefer-dark-theme", look.dark, true, setDark);
        follow("gtk-enable-animations", look.reducedMotion, false, setAnimations);
        // Empty highContrast equals neither true nor false, so neither branch runs and the theme
        // stays. setTheme records that the override is ours, so a theme the desktop chose is never
        // reset here.
        if (look.highContrast == true && !setTheme) {
            gchar* raw = nullptr;
            g_object_get(gtk, "gtk-theme-name", &raw, nullptr);
            GCharPtr name(raw);
            // A high-contrast theme the desktop chose itself stays.
            if (name == nullptr || g_strstr_len(name.get(), -1, "HighContrast") == nullptr) {
                g_object_set(gtk, "gtk-theme-name", "HighContrast", nullptr);
                setTheme = true;
            }
        } else if (look.highContrast == false && setTheme) {
            gtk_settings_reset_property(gtk, "gtk-theme-name");
            setTheme = false;
        }
        applyZoom();
    }

    void applyZoom() {
        if (view == nullptr) {
            return;
        }
        int dpi = 0;
        // The resolution is read afresh on each call, because this runs on a resolution change as
        // well as on a new text size.
        g_object_get(gtk, "gtk-xft-dpi", &dpi, nullptr);
        double zoom = zoomFor(lookOf(settings).textScale, dpi);
        if (webkit_web_view_get_zoom_level(view) != zoom) {
            webkit_web_view_set_zoom_level(view, zoom);
        }
    }

    void take(std::string_view ns, std::string_view key, GVariant* value) {
        // Signals arrive for settings of other namespaces too; set refuses those, and nothing is
        // applied.
        if (auto v = valueOf(value); v && settings.set(ns, key, *v)) {
            apply();
        }
    }

    static void onBus(GObject*, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &raw);
        GErrorPtr error(raw);
        // Must come before `data` is used: after cancellation the State it points to may already
        // be freed.
        if (cancelled(raw)) {
            return;  // the follower is gone
        }
        auto& s = *static_cast<State*>(data);
        // Runs before the bus is checked, so the text size is followed even without a session bus.
        s.followGSettings();
        if (bus == nullptr) {
            return;  // no session bus: GTK's own settings stand
        }
        s.bus.reset(bus);
        // Subscribing before the reads are sent means that a change made while they are under way
        // is still reported.
        s.subscription = g_dbus_connection_signal_subscribe(
            bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &State::onSettingChanged, &s, nullptr);
        for (const auto& [ns, key] : kKeys) {
            s.read(ns, key, "ReadOne");
        }
    }

    /// Reads one setting with `method`: ReadOne, or Read where the portal predates ReadOne
    /// (xdg-desktop-portal before 1.15, as on Ubuntu 22.04).
    void read(std::string_view ns, std::string_view key, const char* method) {
        // Carries the request to its callback, which takes ownership and frees it on success,
        // failure and cancellation alike. The views point into the string literals of kKeys, so
        // they stay valid until the reply.
        struct Pending {
            State* state;
            std::string_view ns, key;
            const char* method;
        };
        g_dbus_connection_call(
            bus.get(), kPortalName, kPortalPath, kSettingsInterface, method,
            g_variant_new("(ss)", std::string(ns).c_str(), std::string(key).c_str()),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GError* raw = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
                GErrorPtr error(raw);
                if (reply == nullptr) {
                    // Otherwise cancelled (the follower is gone), no portal, or a setting this
                    // desktop does not have: GTK's own value stands.
                    if (g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
                        std::string_view(p->method) == "ReadOne") {
                        // Testing for "ReadOne" limits this to one retry: a portal that lacks Read
                        // as well ends here.
                        p->state->read(p->ns, p->key, "Read");
                    }
                    return;
                }
                GVariant* value = g_variant_get_child_value(reply, 0);
                p->state->take(p->ns, p->key, value);
                g_variant_unref(value);
                g_variant_unref(reply);
            },
            new Pending{this, ns, key, method});
    }

    static void onSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer data) {
        // g_variant_get needs a matching format, so a signal of another shape is dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
            return;
        }
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // "&s" borrows the strings from `parameters`, while "v" hands over a new reference, which
        // is why only `value` is released.
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        static_cast<State*>(data)->take(ns, key, value);
        g_variant_unref(value);
    }

    /// GNOME's text size from GSettings, where its schema is installed (a missing schema would
    /// abort g_settings_new).
    void followGSettings() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            source != nullptr
                ? g_settings_schema_source_lookup(source, std::string(kInterface).c_str(), TRUE)
                : nullptr;
        if (schema == nullptr) {
            return;
        }
        // Checked as well as the schema, since reading a key that the schema lacks would abort the
        // program.
        bool hasKey = g_settings_schema_has_key(schema, "text-scaling-factor") != FALSE;
        g_settings_schema_unref(schema);
        if (!hasKey) {
            return;
        }
        interface.reset(g_settings_new(std::string(kInterface).c_str()));
        auto read = [](GSettings* gs, const gchar*, gpointer data) {
            auto& s = *static_cast<State*>(data);
            s.settings.gsettingsTextScale = g_settings_get_double(gs, "text-scaling-factor");
            s.applyZoom();
        };
        // Connected before the first read, because GSettings promises change signals only for keys
        // read while a handler is connected. The direct call below does that read and sets the
        // starting value.
        g_signal_connect(interface.get(), "changed::text-scaling-factor", G_CALLBACK(+read), this);
        read(interface.get(), nullptr, this);
    }
};

AppearanceFollower::AppearanceFollower(_WebKitWebView* view) : state_(std::make_unique<State>()) {
    state_->view = view;
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state_->view));
    // WebKit zooms by the font resolution itself; the zoom tops it up to the text size.
    g_signal_connect_swapped(state_->gtk, "notify::gtk-xft-dpi",
                             G_CALLBACK(+[](State* s) { s->applyZoom(); }), state_.get());
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable.get(), &State::onBus, state_.get());
}

AppearanceFollower::~AppearanceFollower() {
    // Makes the pending bus request and setting reads finish as cancelled; their callbacks then
    // return without using State, which is freed right after this body.
    g_cancellable_cancel(state_->cancellable.get());
    if (state_->subscription != 0) {
        g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
    }
    if (state_->interface) {
        g_signal_handlers_disconnect_by_data(state_->interface.get(), state_.get());
    }
    // The GtkSettings object is shared by the whole process and outlives this follower, so a
    // handler left on it would later run with a freed State.
    g_signal_handlers_disconnect_by_data(state_->gtk, state_.get());
    if (state_->view != nullptr) {
        // Without this, GLib would write null into the freed State when the view is destroyed
        // later.
        g_object_remove_weak_pointer(G_OBJECT(state_->view),
                                     reinterpret_cast<gpointer*>(&state_->view));
    }
}

}  // namespace shell::detail
