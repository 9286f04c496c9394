// What operations see of the running shell: the host behind their context, through which they
// emit events to the page, open the native file dialog and tell the desktop of a job on a drive.
// No GTK or WebKit, so the App and its tests include it without the toolkit.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

/// One choice in the dialog's file-type list: files whose name matches any of its patterns.
struct FileFilter {
    std::string displayName;
    /// Globs such as "*.iso" ('*', '?'), matched without regard to the case of ASCII letters:
    /// "*.iso" also shows "DEBIAN.ISO".
    std::vector<std::string> patterns;
};

struct FileDialogOptions {
    std::string title;                ///< "" = the toolkit's default
    std::string defaultDirectory;     ///< "" = the toolkit's default
    std::string defaultFilename;      ///< "" = none
    std::vector<FileFilter> filters;  ///< the first is chosen when the dialog opens
    bool showHiddenFiles = false;
    bool canCreateDirectories = false;
    /// A Save dialog instead of an Open one: one name to create, the desktop's own dialog
    /// (GtkFileChooserNative), which asks before replacing a file. A name typed without one of
    /// the filters' endings gets the chosen filter's ending (its first pattern without the '*').
    /// With no defaultDirectory, it opens in the user's Documents folder, else the home folder.
    bool save = false;
};

/// A job that writes a drive, as the desktop around the window hears of it. While any runs, the
/// session may not suspend or log out, and the window's title and the dock show its progress.
struct JobStart {
    /// Why the session must not sleep, naming the drive: "Writing an image to SanDisk Cruzer
    /// Blade (/dev/sdb)". Shown by the desktop to a user who asks to suspend or log out.
    std::string reason;
};

/// How a job ended, as one desktop notification says it when the window is not the active one.
struct JobEnd {
    std::string title;  ///< the outcome: "Flash complete"
    std::string body;   ///< the drive and what it holds now
};

/// Names one job from jobStarted to jobEnded; 0 = a host that follows no jobs.
using JobId = std::uint64_t;

/// What an operation needs from the running shell. The GTK implementation lives in shell.cpp;
/// unit tests of operations may pass their own recording implementation.
class Host {
  public:
    virtual ~Host() = default;
    /// Delivers `data` (the event's positional values) to every page subscription for `name`.
    /// Callable from any thread; deliveries keep the order of the calls.
    virtual void emitEvent(std::string name, nlohmann::json::array_t data) = 0;
    /// Runs the native open-file (or, with `options.save`, save-file) dialog modally on the main
    /// thread; the calling thread waits. Returns the chosen paths (empty when cancelled).
    virtual std::expected<std::vector<std::string>, std::string> openFileDialog(
        const FileDialogOptions& options) = 0;
    /// A job has started; the id names it in the calls below. Any thread; the calls about one
    /// job are made from one thread, in order. A host that follows no jobs keeps the defaults.
    virtual JobId jobStarted(const JobStart& /*job*/) { return 0; }
    /// The job's latest progress, 0 to 100.
    virtual void jobProgress(JobId /*id*/, int /*percent*/) {}
    /// The job has ended (succeeded, failed, stopped, or its helper died); every start has one.
    virtual void jobEnded(JobId /*id*/, const JobEnd& /*end*/) {}
};

/// Opaque handle given to the start-up hook. Empty (no host) until the shell has started.
struct ShellContext {
    Host* host = nullptr;
    explicit operator bool() const { return host != nullptr; }
};

/// Emits an event through the context; does nothing when the context is empty.
void emitEvent(const ShellContext& ctx, std::string name, nlohmann::json::array_t data);

/// Tells the desktop of a job through the context; 0 and nothing when the context is empty.
JobId jobStarted(const ShellContext& ctx, const JobStart& job);
void jobProgress(const ShellContext& ctx, JobId id, int percent);
void jobEnded(const ShellContext& ctx, JobId id, const JobEnd& end);

/// Opens the native open-file (or save-file) dialog through the context.
std::expected<std::vector<std::string>, std::string> openFileDialog(
    const ShellContext& ctx, const FileDialogOptions& options);

}  // namespace shell
