/*
 * Mirrors a map of running jobs to the desktop: started() and ended() add and remove entries,
 * progressed() updates percentages, and showProgress() turns the whole map into one title and one
 * dock signal. A job's inhibitor comes from the session manager or, failing that, from logind
 * through two asynchronous callbacks that find the job again by id. Starts and ends are shown
 * directly, while progress passes through showSoon() and its timer. Handlers and callbacks hold a
 * bare pointer to the Desktop, so the destructor has to detach or cancel them while the
 * application still exists.
 */
#include "shell/desktop.h"
#include "shell/i18n.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <utility>

namespace shell::detail {

namespace {

/// One notification at a time: the next job's start withdraws it.
constexpr const char* kNotificationId = "job-ended";
constexpr const char* kPresentAction = "present-window";
constexpr guint kShowIntervalMs = 250;

/// Brings `window` to the front for a click outside it (a notification's). On X the request
/// carries the server's time now: GTK's default, the window's last user input, is older than
/// the focus the user gave another window since, and the server (or the window manager) would
/// refuse it.
void presentNow(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    // Null until the widget is realized; the plain present below covers that case.
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
    // Checked at run time too, since a GTK built with X11 support may be running on Wayland, where
    // the X11 call must not be made.
    if (shown != nullptr && GDK_IS_X11_WINDOW(shown)) {
        gtk_window_present_with_time(window, gdk_x11_get_server_time(shown));
        return;
    }
#endif
    gtk_window_present(window);
}

}  // namespace

// At most one of `cookie` and `fd` is in use, because logind is asked only when the cookie is 0.
// With neither, the job runs on without an inhibitor. There is no destructor to give them back:
// release() has to run before an entry is erased.
struct Desktop::Job {
    int percent = 0;
    guint cookie = 0;  // the session manager's inhibitor (gtk_application_inhibit), or 0
    int fd = -1;       // logind's inhibitor: held while open
    GObjectPtr<GCancellable> asking = nullptr;  // logind has not answered yet
};

Desktop::Desktop(GtkApplication* application, GtkWindow* window, std::string title,
                 std::string applicationId)
    : application_(application), window_(window), title_(std::move(title)) {
    if (!applicationId.empty()) {
        // The desktop entry is named after the application id, as GNOME expects.
        launcherUri_ = "application://" + applicationId + ".desktop";
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(windowGone), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(activeChanged), this);
    // A notification's click: the window comes back to the front.
    GObjectPtr<GSimpleAction> present(g_simple_action_new(kPresentAction, nullptr));
    g_signal_connect(present.get(), "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                         // A notification can outlive the window, so its click may find none.
                         if (auto* shown = static_cast<Desktop*>(self)->window_) {
                             presentNow(shown);
                         }
                     }),
                     this);
    // The map takes its own reference, so the action stays after the local pointer goes, until the
    // destructor removes it by name.
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(present.get()));
}

Desktop::~Desktop() {
    if (timer_ != 0) {
        g_source_remove(timer_);
    }
    for (auto& [id, job] : jobs_) {
        release(job);
    }
    if (window_ != nullptr) {
        // Matches on the data pointer, which drops both handlers connected in the constructor.
        g_signal_handlers_disconnect_by_data(window_, this);
    }
    g_action_map_remove_action(G_ACTION_MAP(application_), kPresentAction);
}

void Desktop::started(JobId id, const JobStart& job) {
    if (g_application_get_is_registered(G_APPLICATION(application_))) {
        g_application_withdraw_notification(G_APPLICATION(application_), kNotificationId);
    }
    urgent_ = false;
    // A repeated id keeps its entry, with its percentage and inhibitor, so a second inhibitor is
    // not taken and the first one lost.
    auto [it, added] = jobs_.try_emplace(id);
    if (added) {
        holdSession(id, it->second, job.reason);
    }
    // showProgress() shows the newest state, so a waiting update is covered; a running timer then
    // finds nothing to do and stops.
    pending_ = false;
    showProgress();
}

void Desktop::progressed(JobId id, int percent) {
    auto it = jobs_.find(id);
    if (it == jobs_.end()) {
        return;
    }
    // The clamp keeps the dock's fraction within 0 to 1: 130 counts as 100, -5 as 0.
    it->second.percent = std::clamp(percent, 0, 100);
    showSoon();
}

void Desktop::ended(JobId id, const JobEnd& end) {
    // An unknown id, such as a second end for the same job, changes nothing and sends no
    // notification.
    auto it = jobs_.find(id);
    if (it == jobs_.end()) {
        return;
    }
    release(it->second);
    jobs_.erase(it);
    // A destroyed window counts as away. `urgent_` must be set before showProgress(), which sends
    // it to the dock.
    const bool away = window_ == nullptr || !gtk_window_is_active(window_);
    urgent_ = away;
    pending_ = false;
    showProgress();
    if (away) {
        notify(end);
    }
}

void Desktop::holdSession(JobId id, Job& job, const std::string& reason) {
    // Returns 0 when no inhibitor could be had, which leads to the logind request below.
    job.cookie = gtk_application_inhibit(
        application_, window_,
        static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_SUSPEND |
                                                GTK_APPLICATION_INHIBIT_LOGOUT),
        reason.c_str());
    if (job.cookie != 0) {
        return;
    }
    // No session manager: logind blocks sleep and power-off for as long as its descriptor is
    // open. Asked without waiting; a job that ends first cancels the question.
    struct Ask {
        Desktop* desktop;
        JobId id;
        GObjectPtr<GCancellable> cancel;
        std::string who;
        std::string why;
    };
    job.asking.reset(g_cancellable_new());
    // Ownership travels with the callbacks: the first deletes it when there is no bus, otherwise
    // the second does. `desktop` may dangle by then, so it is used only after a reply that was not
    // cancelled.
    auto* ask = new Ask{this, id, retain(job.asking.get()), title_, reason};
    g_bus_get(
        G_BUS_TYPE_SYSTEM, ask->cancel.get(),
        +[](GObject*, GAsyncResult* result, gpointer data) {
            auto* asked = static_cast<Ask*>(data);
            GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
            if (!bus) {
                delete asked;
                return;
            }
            g_dbus_connection_call_with_unix_fd_list(
                bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", "Inhibit",
                g_variant_new("(ssss)", "sleep:shutdown", asked->who.c_str(), asked->why.c_str(),
                              "block"),
                G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, asked->cancel.get(),
                +[](GObject* source, GAsyncResult* answer, gpointer pending) {
                    std::unique_ptr<Ask> that(static_cast<Ask*>(pending));
                    GUnixFDList* fds = nullptr;
                    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(
                        G_DBUS_CONNECTION(source), &fds, answer, nullptr);
                    GObjectPtr<GUnixFDList> ownedFds(fds);
                    if (reply == nullptr) {
                        return;  // cancelled (the job or the window is gone), or no logind
                    }
                    // The reply holds an index into the descriptor list, not a descriptor.
                    // g_unix_fd_list_get() duplicates the entry, so ours stays open when the list
                    // is freed and has to be closed by us.
                    gint32 index = -1;
                    g_variant_get(reply, "(h)", &index);
                    g_variant_unref(reply);
                    // Not cancelled, so the job is still running and its desktop alive.
                    int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
                    auto it = that->desktop->jobs_.find(that->id);
                    if (it == that->desktop->jobs_.end() || fd < 0) {
                        // Left open, the duplicate would go on blocking sleep with no job to
                        // release it.
                        if (fd >= 0) {
                            ::close(fd);
                        }
                        return;
                    }
                    it->second.fd = fd;
                    it->second.asking.reset();
                },
                asked);
        },
        ask);
}

// Each field is reset once given back, so a second call does nothing. A cancelled request still
// gets its callback later, from the main loop, and frees its Ask there.
void Desktop::release(Job& job) {
    if (job.cookie != 0) {
        gtk_application_uninhibit(application_, job.cookie);
        job.cookie = 0;
    }
    if (job.asking) {
        g_cancellable_cancel(job.asking.get());
        job.asking.reset();
    }
    if (job.fd >= 0) {
        ::close(job.fd);
        job.fd = -1;
    }
}

// With updates at 0, 100, 200 and 600 ms, the first is shown at once, the next two together at the
// 250 ms tick, the 500 ms tick finds nothing and ends the timer, and the last is again shown at
// once.
void Desktop::showSoon() {
    if (timer_ != 0) {
        pending_ = true;
        return;
    }
    showProgress();
    timer_ = g_timeout_add(
        kShowIntervalMs,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<Desktop*>(data);
            if (self->pending_) {
                self->pending_ = false;
                self->showProgress();
                return G_SOURCE_CONTINUE;
            }
            // Zero tells showSoon() to show the next update directly, and keeps the destructor
            // from removing a source that is already gone.
            self->timer_ = 0;
            return G_SOURCE_REMOVE;
        },
        this);
}

void Desktop::showProgress() {
    int sum = 0;
    for (const auto& [id, job] : jobs_) {
        sum += job.percent;
    }
    // The plain average, rounded down: jobs at 40 and 75 give 115 / 2 = 57. It can fall when a job
    // ends: 100 and 40 show 70, then 40 alone. The empty case avoids a division by zero.
    const int percent = jobs_.empty() ? 0 : sum / static_cast<int>(jobs_.size());
    if (window_ != nullptr) {
        const std::string title =
            jobs_.empty() ? title_
                          : fill(_("{percent} % \u2014 {title}"),
                                 {{"percent", std::to_string(percent)}, {"title", title_}});
        const char* shown = gtk_window_get_title(window_);
        // Different updates often give the same rounded average, so an unchanged title is not set
        // again.
        if (shown == nullptr || title != shown) {
            gtk_window_set_title(window_, title.c_str());
        }
    }
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
    if (bus == nullptr || launcherUri_.empty()) {
        return;
    }
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // Dividing by 100.0 keeps the fraction: 57 becomes 0.57, where integer division would give 0.
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(percent / 100.0));
    g_variant_builder_add(&properties, "{sv}", "progress-visible",
                          g_variant_new_boolean(!jobs_.empty()));
    g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(urgent_));
    const std::string path =
        "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(launcherUri_.c_str()));
    // No destination name makes this a broadcast that any dock may pick up. g_variant_new()
    // consumes the builder, so it needs no clearing.
    g_dbus_connection_emit_signal(
        bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(sa{sv})", launcherUri_.c_str(), &properties), nullptr);
}

void Desktop::notify(const JobEnd& end) {
    auto* app = G_APPLICATION(application_);
    // Notifications go through the session bus; an application running without one has none.
    if (!g_application_get_is_registered(app) || g_application_get_is_remote(app) ||
        g_application_get_dbus_connection(app) == nullptr) {
        return;
    }
    GObjectPtr<GNotification> notification(g_notification_new(end.title.c_str()));
    g_notification_set_body(notification.get(), end.body.c_str());
    // The "app." prefix points to the application's action map, where the constructor registered
    // the action under its bare name.
    const std::string action = std::string("app.") + kPresentAction;
    g_notification_set_default_action(notification.get(), action.c_str());
    // The fixed id makes a later notification replace an earlier one.
    g_application_send_notification(app, kNotificationId, notification.get());
}

// The jobs and their inhibitors stay; only the title is skipped from here on, and dock updates
// continue.
void Desktop::windowGone(GtkWidget*, gpointer self) {
    static_cast<Desktop*>(self)->window_ = nullptr;
}

// Runs when the window gains and when it loses focus, hence the check for active. The flag is
// cleared first because showProgress() sends its value.
void Desktop::activeChanged(GObject* window, GParamSpec*, gpointer self) {
    auto* desktop = static_cast<Desktop*>(self);
    // Back in the window: the dock no longer asks for attention.
    if (desktop->urgent_ && gtk_window_is_active(GTK_WINDOW(window))) {
        desktop->urgent_ = false;
        desktop->showProgress();
    }
}

}  // namespace shell::detail
