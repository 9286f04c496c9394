// The client side of the privileged helper: its command lines through pkexec, and reading the
// lines it prints while it works.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/helper_path.h"

/// The helper, always given to pkexec by this absolute path (the polkit action names it too).
inline constexpr const char* kHelperPath = VANTELIO_HELPER_PATH;

/// Longest line of the helper's standard output that is still read, terminator excluded.
inline constexpr std::size_t kMaxHelperLine = 64 * 1024;

/// The line on the helper's standard input that asks it to stop.
inline constexpr std::string_view kStopLine = "STOP\n";

/// "pkexec <helper> burn IMAGE DEVICE", plus "--format" only when `reformat` and "--eject" only
/// when `eject`.
std::vector<std::string> burnCommand(std::string imagePath, std::string devicePath, bool reformat,
                                     bool eject = false);

/// "pkexec <helper> burn IMAGE DEVICE DEVICE...": one job writing each of `devicePaths` in the
/// order given, with the flags as above.
std::vector<std::string> burnCommand(std::string imagePath, std::vector<std::string> devicePaths,
                                     bool reformat, bool eject = false);

/// "pkexec <helper> format DEVICE", plus "--eject" only when `eject`.
std::vector<std::string> formatCommand(std::string devicePath, bool eject = false);

/// "pkexec <helper> save DEVICE OUTPUT", plus "--used-only" only when `usedOnly`.
std::vector<std::string> saveCommand(std::string devicePath, std::string outputPath, bool usedOnly);

/// The figure of a "PROGRESS:" line as scanf("PROGRESS:%d") reads it: blanks skipped, an
/// optional sign, digits, anything after ignored; 0 when no number can be read (or it does not
/// fit an int). Nothing for any other line (the prefix must start the line, in capitals).
std::optional<int> progressOf(std::string_view line);

/// The stable code and values an ERROR or "EJECT:failed" line carries after its sentence and a
/// TAB: "code=<code> name=value ...", each value %XX-escaped (helper/README.md, Output).
struct HelperCode {
    std::string code;  ///< "" for a line of the older form, with its sentence alone
    std::vector<std::pair<std::string, std::string>> fields;  ///< unescaped, in their order
};

/// A failure the helper reported on an ERROR or "EJECT:failed" line: its code and values, and
/// the line as printed, for a bug report.
struct HelperFailure {
    HelperCode code;
    std::string raw;
};

/// A line's sentence and its code: `rest` is what follows "ERROR:" (or "EJECT:failed "). When a
/// TAB is followed by "code=<code>" and name=value pairs, all well formed, the sentence is what
/// comes before the TAB; otherwise `rest` is the sentence, and there is no code. The sentence is
/// trimmed.
std::pair<std::string, HelperCode> splitHelperCode(std::string_view rest);

/// One line of the helper's standard output that the app acts on. Each prefix must start the
/// line, in capitals; other lines are ignored.
struct HelperLine {
    enum class Kind {
        progress,  ///< "PROGRESS:N", read as progressOf reads it
        phase,     ///< "PHASE:<word>": the helper entered a phase (format, write, flush, verify)
        error,     ///< "ERROR:<reason>": why it is about to exit non-zero, in one sentence
        eject,     ///< "EJECT:done" or "EJECT:failed <reason>": how the eject went
        /// "RATE:<bytes per second> <seconds left>", two integers (-1 seconds: not known yet)
        rate,
        /// "RESULT:<device> ok", "RESULT:<device> failed <status>" or "RESULT:<device> stopped":
        /// how one drive of a several-drive job ended
        result,
    };
    enum class Result { ok, failed, stopped };

    Kind kind;
    int progress = 0;  ///< for progress
    /// For phase and error: the rest of the line, trimmed (never empty). For eject: the reason
    /// it failed ("" when it was done).
    std::string text;
    bool ejected = false;  ///< for eject: "EJECT:done"
    /// For error and a failed eject: the code and fields after the sentence (none in the older
    /// form), and the line as the helper printed it, for a bug report.
    HelperCode code = {};
    std::string raw = {};
    /// The drive a line of a several-drive job is about: the device of its "DRIVE:<device> "
    /// prefix, or of a result line; "" for a line about the whole job.
    std::string device = {};
    std::int64_t bytesPerSecond = 0;  ///< for rate
    std::int64_t secondsLeft = -1;    ///< for rate
    Result result = Result::ok;       ///< for result
    int status = 0;                   ///< for a failed result: the exit status of its failure
};

/// The meaning of one line, or nothing for any other line (and for a phase or error line with
/// nothing after its prefix, an eject line that is neither "done" nor "failed <reason>", a rate
/// or result line not in its form). "DRIVE:<device> " before any of the lines but RESULT makes
/// it that drive's line.
std::optional<HelperLine> parseHelperLine(std::string_view line);

/// The detail of a failed format for "format failed: <detail>", from everything the helper
/// printed (standard output and error together): the reason of its ERROR line when it printed
/// one (alone, so it is shown once), otherwise the whole output trimmed.
std::string formatFailureDetail(std::string_view output);

/// The input channels of the helpers running now, through which another thread asks them to
/// stop. Thread-safe.
class StopChannels {
  public:
    /// Sends kStopLine to every helper running now; false when none is.
    bool stopAll();

    /// While registered, `fd` (a running helper's input channel) receives stopAll()'s line;
    /// remove it before it is closed.
    void add(int fd);
    void remove(int fd);

  private:
    std::mutex mutex_;
    std::vector<int> fds_;
};

/// How runHelper runs the helper.
struct HelperRun {
    /// Set: the helper's standard input is a channel registered here while it runs, so that
    /// StopChannels::stopAll() reaches it; its end of input (the app gone) is not a stop.
    /// Unset: /dev/null.
    StopChannels* stops = nullptr;
    /// True: standard error is read with standard output, as lines, interleaved. False: dropped.
    bool withStandardError = false;
};

/// Runs `argv`, handing each line of its standard output to `onLine` as it arrives, in order,
/// on this thread: a line ends with LF, a CR before it is dropped, and the last one may lack
/// its LF. A line longer than kMaxHelperLine ends the delivery; the rest of the output is still
/// read (so the helper never blocks on a full pipe) and dropped. Then waits for the exit.
/// Errors: a set-up failure's own text ("pipe: ..."); "failed to start helper: <program>:
/// <reason>" when the program cannot be started; otherwise base::Subprocess::wait's text
/// ("exit status 4", "signal: killed").
std::expected<void, std::string> runHelper(const std::vector<std::string>& argv,
                                           const std::function<void(std::string_view)>& onLine,
                                           const HelperRun& how = {});
