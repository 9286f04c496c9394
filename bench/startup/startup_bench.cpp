// Start-up benchmark: time from exec until the window has stopped changing (the page has
// rendered, fonts and first data included), and the memory of the program with its WebKit
// processes once loaded; for the application and for a bare WebKit window (the floor), runs
// interleaved, medians and ratios printed. Needs an X display of its own (see README.md).
//
//   startup_bench [--runs N] [--quiet-ms MS] APP FLOOR
//
// "Changed" is read from the X server: each top-level window that maps gets a damage object, and
// its reports say when anything was drawn. No polling of pixels, so the measurement itself costs
// the measured programs nothing.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double renderedMs = 0;  // exec to the last change before the screen went quiet
    double rssMiB = 0;      // resident set, summed over the process tree
    double pssMiB = 0;      // proportional set (shared pages split between the processes)
    bool quiet = true;      // false: the screen never settled within the limit
};

std::vector<pid_t> processTree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, ppid)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parents.emplace_back(static_cast<pid_t>(std::stol(name)), ppid);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (auto [pid, ppid] : parents) {
            if (ppid == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

/// Sum of the "Key:   N kB" line over the tree's /proc/PID/FILE.
double sumKiB(const std::vector<pid_t>& tree, const char* file, const std::string& key) {
    double kib = 0;
    for (pid_t pid : tree) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with(key)) {
                kib += std::strtod(line.c_str() + key.size(), nullptr);
                break;
            }
        }
    }
    return kib;
}

void stop(pid_t pid) {
    auto tree = processTree(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // WebKit's processes leave when their parent's connection closes; make sure.
    for (int i = 0; i < 50; ++i) {
        bool alive = false;
        for (pid_t p : tree) {
            alive |= p != pid && kill(p, 0) == 0;
        }
        if (!alive) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (pid_t p : tree) {
        kill(p, SIGKILL);
    }
}

std::optional<Sample> measure(Display* display, int damageEvent, const std::string& program,
                              std::chrono::milliseconds quietFor) {
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    while (XPending(display)) {  // drop anything from before the start
        XEvent e;
        XNextEvent(display, &e);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid;
    auto start = Clock::now();
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        return std::nullopt;
    }

    std::optional<Clock::time_point> lastChange;
    Sample sample;
    const auto limit = start + std::chrono::seconds(30);
    for (;;) {
        auto now = Clock::now();
        if (lastChange && now - *lastChange >= quietFor) {
            break;
        }
        if (now >= limit) {
            sample.quiet = false;
            break;
        }
        XFlush(display);
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 20);
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == MapNotify && e.xmap.event == root) {
                // Freed by the server with the window.
                XDamageCreate(display, e.xmap.window, XDamageReportNonEmpty);
                lastChange = Clock::now();
            } else if (e.type == damageEvent + XDamageNotify) {
                lastChange = Clock::now();
                XDamageSubtract(display, reinterpret_cast<XDamageNotifyEvent&>(e).damage, None,
                                None);
            }
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "%s exited early\n", program.c_str());
            return std::nullopt;
        }
    }
    if (lastChange) {
        sample.renderedMs = std::chrono::duration<double, std::milli>(*lastChange - start).count();
    }
    auto tree = processTree(pid);
    sample.rssMiB = sumKiB(tree, "status", "VmRSS:") / 1024;
    sample.pssMiB = sumKiB(tree, "smaps_rollup", "Pss:") / 1024;
    stop(pid);
    XSelectInput(display, root, NoEventMask);
    XSync(display, False);
    return sample;
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    auto n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    int quietMs = 2000;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--quiet-ms" && i + 1 < argc) {
            quietMs = std::atoi(argv[++i]);
        } else {
            programs.push_back(arg);
        }
    }
    if (programs.size() != 2 || runs < 1) {
        std::fprintf(stderr, "usage: startup_bench [--runs N] [--quiet-ms MS] APP FLOOR\n");
        return 2;
    }
    // Windows (and their damage objects) vanish under us when a program stops: not an error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(nullptr);
    int damageEvent, damageError;
    if (display == nullptr || !XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "startup_bench: needs an X display with the DAMAGE extension\n");
        return 1;
    }

    std::vector<Sample> app, floor;
    const char* names[] = {"app", "floor"};
    for (int run = 0; run < runs; ++run) {
        // Interleaved, alternating which goes first, so drift in the machine hits both alike.
        for (int k = 0; k < 2; ++k) {
            int which = (run + k) % 2;
            auto sample =
                measure(display, damageEvent, programs[which], std::chrono::milliseconds(quietMs));
            if (!sample) {
                return 1;
            }
            std::printf("run %d %-5s rendered %7.0f ms  rss %6.1f MiB  pss %6.1f MiB%s\n", run + 1,
                        names[which], sample->renderedMs, sample->rssMiB, sample->pssMiB,
                        sample->quiet ? "" : "  (never settled)");
            std::fflush(stdout);
            (which == 0 ? app : floor).push_back(*sample);
        }
    }
    auto med = [](const std::vector<Sample>& s, double Sample::*field) {
        std::vector<double> v;
        for (const auto& x : s) {
            v.push_back(x.*field);
        }
        return median(v);
    };
    double at = med(app, &Sample::renderedMs), ft = med(floor, &Sample::renderedMs);
    double ar = med(app, &Sample::rssMiB), fr = med(floor, &Sample::rssMiB);
    double ap = med(app, &Sample::pssMiB), fp = med(floor, &Sample::pssMiB);
    std::printf("\nmedians over %d runs      app      floor    ratio\n", runs);
    std::printf("rendered (ms)       %8.0f   %8.0f   %5.2fx\n", at, ft, at / ft);
    std::printf("rss (MiB)           %8.1f   %8.1f   %5.2fx\n", ar, fr, ar / fr);
    std::printf("pss (MiB)           %8.1f   %8.1f   %5.2fx\n", ap, fp, ap / fp);
    XCloseDisplay(display);
    return 0;
}
