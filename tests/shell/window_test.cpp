// The shell in a real window: a test page (embedded under /test/shell/page) drives the bridge
// through these test bindings and reports its checks through Report, which prints them and
// ends the process with 0 when all passed. Run under tests/lib/with-xvfb.
//
//   shell_window_test bridge   overlapping calls, rejections, bad input, events, navigation
//   shell_window_test dialog FOLDER
//                              the open-file dialog (a driver script answers it with xdotool):
//                              its filters and what the chooser lists under each in FOLDER
//   shell_window_test csp      the page under a Content-Security-Policy of our own origin
//   shell_window_test crash    the web process killed under a running stand-in burn
//   shell_window_test drop PATH...
//                              files dropped on the window (drop.sh drags them from drag_source):
//                              the page gets their paths through an event and nothing else
//   shell_window_test devices IMAGE
//                              block device events while a disk image with partitions is
//                              attached to a loop device and detached (root, udevd running)
//   shell_window_test close-busy | close-idle
//                              closing the window with a burn in flight or not (close.sh
//                              drives it; the process prints "window closed" and exits 0)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/image_kinds.h"
#include "base/subprocess.h"
#include "shell/shell.h"

namespace {

using nlohmann::json;

class TestApp {
  public:
    shell::ShellContext ctx;

    void startup(shell::ShellContext context) {
        // Emitted before the page exists: these must wait for it, in order.
        for (int i = 1; i <= 3; ++i) {
            shell::emitEvent(context, "early", {i});
        }
        // Give a racing first call every chance to overtake the hook.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ctx = context;
    }

    // Overlap: Slow blocks until the page calls Release, which it does only once Fast has
    // resolved; if calls shared one thread, Fast would wait behind Slow and Slow would give up.
    std::string Slow() {
        std::unique_lock lock(m_);
        bool released = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
        return released ? "slow released" : "slow gave up waiting";
    }
    std::string Fast() { return "fast"; }
    void Release() {
        {
            std::lock_guard lock(m_);
            released_ = true;
        }
        cv_.notify_all();
    }

    std::string Echo(std::string s, bool flag, int n) {
        return s + (flag ? "+" : "-") + std::to_string(n);
    }
    std::expected<std::vector<std::string>, std::string> Fail() {
        return std::unexpected(std::string("open /nope: No such file or directory"));
    }
    std::expected<void, std::string> Nothing() { return {}; }
    std::string Throw() { throw std::runtime_error("boom"); }
    bool HasContext() { return static_cast<bool>(ctx); }

    // Emits `count` events [i, name] from this call's own thread.
    std::expected<void, std::string> Emit(std::string name, int count) {
        if (!ctx) {
            return std::unexpected(std::string("no context"));
        }
        for (int i = 1; i <= count; ++i) {
            shell::emitEvent(ctx, name, {i, name});
        }
        return {};
    }

    std::expected<std::string, std::string> Dialog() {
        shell::FileDialogOptions options;
        options.filters = imageFileFilters();
        auto chosen = shell::openFileDialog(ctx, options);
        if (!chosen) {
            return std::unexpected(chosen.error());
        }
        return chosen->size() == 1 ? chosen->front() : std::string();
    }

    std::string Scenario() { return scenario; }

    // The dialog scenario: what the open chooser offers and lists, read on the main thread.
    // Shows `folder` and chooses the filter named `filter` ("" = leaves it) first. Returns
    // {"filters": [names], "filter": current name, "listed": [names of the files shown]};
    // "listed" stays empty until the chooser has loaded the folder.
    std::expected<json, std::string> Chooser(std::string folder, std::string filter) {
        struct Ask {
            std::string folder, filter;
            std::promise<std::expected<json, std::string>> answer;
        } ask{std::move(folder), std::move(filter), {}};
        auto answer = ask.answer.get_future();
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                auto& a = *static_cast<Ask*>(data);
                a.answer.set_value(readChooser(a.folder, a.filter));
                return G_SOURCE_REMOVE;
            },
            &ask);
        return answer.get();
    }
    void ListingChecked() {
        std::printf("listing checked\n");
        std::fflush(stdout);
    }

    // The drop scenario: the page is subscribed and waits; the driver script starts the drag
    // when it reads this line.
    void DropReady() {
        std::printf("ready for drop\n");
        std::fflush(stdout);
    }
    std::vector<std::string> DropExpected() { return dropped; }
    std::string Folder() { return dialogFolder; }
    std::string dialogFolder;
    std::vector<std::string> dropped;

    // The crash scenario: how many times a page has started, a stand-in burn that emits
    // "burn:progress" on a thread of its own, and the web process killed.
    int PageStarted() { return ++pageStarts_; }
    void StartBurn() {
        std::thread([this] {
            for (int i = 1; i <= 2000 && !stopBurn_; ++i) {
                shell::emitEvent(ctx, "burn:progress", {i});
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }).detach();
    }
    std::expected<int, std::string> KillWebProcess() {
        // The page's process: our child named WebKitWebProcess (the kernel keeps 15 letters).
        int killed = 0;
        DIR* proc = opendir("/proc");
        for (dirent* e = proc ? readdir(proc) : nullptr; e != nullptr; e = readdir(proc)) {
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string pid, comm, state;
            long ppid = 0;
            if (stat >> pid >> comm >> state >> ppid && ppid == getpid() &&
                comm == "(WebKitWebProces)" && kill(std::stoi(pid), SIGKILL) == 0) {
                ++killed;
            }
        }
        if (proc) {
            closedir(proc);
        }
        if (killed == 0) {
            return std::unexpected(std::string("no web process found"));
        }
        return killed;
    }
    // The devices scenario: the image on a free loop device, with its partitions announced
    // right after (partx), so that one disk arrives as a burst of events; and gone again.
    std::expected<std::string, std::string> AttachDisk() {
        auto attached = run({"losetup", "-f", "--show", image});
        if (!attached) {
            return attached;
        }
        auto device = attached->substr(0, attached->find('\n'));
        if (auto parts = run({"partx", "-a", device}); !parts) {
            return std::unexpected(parts.error());
        }
        return device;
    }
    std::expected<void, std::string> DetachDisk(std::string device) {
        run({"partx", "-d", device});
        if (auto detached = run({"losetup", "-d", device}); !detached) {
            return std::unexpected(detached.error());
        }
        return {};
    }
    std::string image;
    bool busy = false;  // what the close confirmation asks
    std::atomic<bool> stopBurn_{false};

    // Prints the page's checks and ends the process: 0 when every check passed.
    bool Report(std::string resultsJson) {
        auto results = json::parse(resultsJson, nullptr, false);
        int failed = results.is_array() ? 0 : 1;
        for (const auto& check : results.is_array() ? results : json::array()) {
            bool ok = check.value("ok", false);
            failed += ok ? 0 : 1;
            std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", check.value("name", "?").c_str(),
                        ok ? "" : ": ", ok ? "" : check.value("detail", json()).dump().c_str());
        }
        std::printf("%s\n", failed == 0 ? "all checks passed" : "some checks failed");
        std::fflush(stdout);
        _exit(failed == 0 ? 0 : 1);
    }

    std::string scenario;

  private:
    static void collectTreeViews(GtkWidget* widget, std::vector<GtkTreeView*>& found) {
        if (GTK_IS_TREE_VIEW(widget)) {
            found.push_back(GTK_TREE_VIEW(widget));
        }
        if (GTK_IS_CONTAINER(widget)) {
            gtk_container_forall(
                GTK_CONTAINER(widget),
                [](GtkWidget* child, gpointer list) {
                    collectTreeViews(child, *static_cast<std::vector<GtkTreeView*>*>(list));
                },
                &found);
        }
    }

    /// The names of the files the chooser's file list shows: the rows of the list whose model
    /// carries each file in a GFile column (GTK's own file-system model, after its filter).
    static std::vector<std::string> listedFiles(GtkWidget* dialog) {
        std::vector<GtkTreeView*> views;
        collectTreeViews(dialog, views);
        std::vector<std::string> names;
        for (auto* view : views) {
            GtkTreeModel* model = gtk_tree_view_get_model(view);
            int column = -1;
            for (int c = 0; model != nullptr && c < gtk_tree_model_get_n_columns(model); ++c) {
                if (gtk_tree_model_get_column_type(model, c) == G_TYPE_FILE) {
                    column = c;
                }
            }
            if (column < 0) {
                continue;
            }
            GtkTreeIter it;
            for (bool ok = gtk_tree_model_get_iter_first(model, &it); ok;
                 ok = gtk_tree_model_iter_next(model, &it)) {
                GFile* file = nullptr;
                gtk_tree_model_get(model, &it, column, &file, -1);
                if (file != nullptr) {
                    char* name = g_file_get_basename(file);
                    names.emplace_back(name);
                    g_free(name);
                    g_object_unref(file);
                }
            }
        }
        std::ranges::sort(names);
        return names;
    }

    static std::expected<json, std::string> readChooser(const std::string& folder,
                                                        const std::string& filter) {
        GtkWidget* dialog = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* l = toplevels; l != nullptr; l = l->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) &&
                gtk_widget_get_visible(GTK_WIDGET(l->data))) {
                dialog = GTK_WIDGET(l->data);
            }
        }
        g_list_free(toplevels);
        if (dialog == nullptr) {
            return std::unexpected(std::string("no open chooser"));
        }
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        char* current = gtk_file_chooser_get_current_folder(chooser);
        if (current == nullptr || folder != current) {
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        }
        g_free(current);
        json filters = json::array();
        GSList* list = gtk_file_chooser_list_filters(chooser);
        for (GSList* l = list; l != nullptr; l = l->next) {
            const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(l->data));
            filters.push_back(name ? name : "");
            if (!filter.empty() && filter == (name ? name : "")) {
                gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(l->data));
            }
        }
        g_slist_free(list);
        GtkFileFilter* shown = gtk_file_chooser_get_filter(chooser);
        const char* shownName = shown ? gtk_file_filter_get_name(shown) : nullptr;
        return json{{"filters", filters},
                    {"filter", shownName ? shownName : ""},
                    {"listed", listedFiles(dialog)}};
    }

    static std::expected<std::string, std::string> run(const std::vector<std::string>& argv) {
        auto ran = base::runCollecting(argv, {.stderrToOutput = true});
        if (!ran) {
            return std::unexpected(ran.error().text);
        }
        if (!ran->outcome) {
            return std::unexpected(argv[0] + ": " + ran->outcome.error() + ": " + ran->output);
        }
        return ran->output;
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
    std::atomic<int> pageStarts_{0};
};

}  // namespace

int main(int argc, char** argv) {
    TestApp app;
    app.scenario = argc > 1 ? argv[1] : "bridge";

    // A hung page must not hang the test run.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(120));
        std::printf("FAIL the page did not report within the limit\n");
        std::fflush(stdout);
        _exit(1);
    }).detach();

    shell::Options options;
    options.title = "Shell test";
    options.width = 800;
    options.height = 600;
    options.background = {27, 38, 54, 1};
    options.assetsResourcePath = "/test/shell/page";
    if (app.scenario == "csp") {
        options.contentSecurityPolicy =
            "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self' data:; "
            "img-src 'self'; connect-src 'self'; object-src 'none'; frame-src 'none'; "
            "base-uri 'none'; form-action 'none'";
    }
    app.busy = app.scenario == "close-busy";
    options.closeConfirmation = {
        .needed = [&app] { return app.busy; },
        .message = "A drive is being written",
        .detail = "Closing the window does not stop the write, and its end will not be shown.",
    };
    options.onStartup = [&app](shell::ShellContext ctx) { app.startup(ctx); };
    options.bindings = {
        shell::bind("main.App.Slow", &app, &TestApp::Slow),
        shell::bind("main.App.Fast", &app, &TestApp::Fast),
        shell::bind("main.App.Release", &app, &TestApp::Release),
        shell::bind("main.App.Echo", &app, &TestApp::Echo),
        shell::bind("main.App.Fail", &app, &TestApp::Fail),
        shell::bind("main.App.Nothing", &app, &TestApp::Nothing),
        shell::bind("main.App.Throw", &app, &TestApp::Throw),
        shell::bind("main.App.HasContext", &app, &TestApp::HasContext),
        shell::bind("main.App.Emit", &app, &TestApp::Emit),
        shell::bind("main.App.Dialog", &app, &TestApp::Dialog),
        shell::bind("main.App.Scenario", &app, &TestApp::Scenario),
        shell::bind("main.App.Report", &app, &TestApp::Report),
    };
    if (app.scenario == "devices") {
        app.image = argc > 2 ? argv[2] : "";
        options.deviceWatches = {{.subsystem = "block", .event = "devices:changed"}};
        options.bindings.push_back(shell::bind("main.App.AttachDisk", &app, &TestApp::AttachDisk));
        options.bindings.push_back(shell::bind("main.App.DetachDisk", &app, &TestApp::DetachDisk));
    }
    if (app.scenario == "dialog") {
        options.bindings.push_back(shell::bind("main.App.Chooser", &app, &TestApp::Chooser));
        options.bindings.push_back(
            shell::bind("main.App.ListingChecked", &app, &TestApp::ListingChecked));
        app.dialogFolder = argc > 2 ? argv[2] : "";
        options.bindings.push_back(shell::bind("main.App.Folder", &app, &TestApp::Folder));
    }
    if (app.scenario == "drop") {
        app.dropped.assign(argv + 2, argv + argc);
        options.fileDropEvent = "files:dropped";
        options.bindings.push_back(shell::bind("main.App.DropReady", &app, &TestApp::DropReady));
        options.bindings.push_back(
            shell::bind("main.App.DropExpected", &app, &TestApp::DropExpected));
    }
    if (app.scenario == "crash") {
        options.bindings.push_back(
            shell::bind("main.App.PageStarted", &app, &TestApp::PageStarted));
        options.bindings.push_back(shell::bind("main.App.StartBurn", &app, &TestApp::StartBurn));
        options.bindings.push_back(
            shell::bind("main.App.KillWebProcess", &app, &TestApp::KillWebProcess));
    }
    auto ran = shell::run(std::move(options));
    app.stopBurn_ = true;
    if (app.scenario.starts_with("close-") && ran) {
        std::printf("window closed\n");
        return 0;
    }
    std::printf("FAIL the window closed before the page reported%s%s\n", ran ? "" : ": ",
                ran ? "" : ran.error().c_str());
    return 1;
}
