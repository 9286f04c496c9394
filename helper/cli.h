// The helper's command lines.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace helper {

struct Command {
    enum class Kind { burn, format, save };
    Kind kind = Kind::burn;
    std::string image;        ///< burn only
    std::string device;       ///< "/dev/<name>", checked later; a burn's first
    bool reformat = false;    ///< burn with "--format"
    bool eject = false;       ///< "--eject": detach the disk once the job has succeeded
    bool raw = false;         ///< burn with "--raw": byte for byte even for a Windows installer
    bool usedOnly = false;    ///< save with "--used-only": up to the end of the last partition
    std::string output = {};  ///< save only: the image file to make (its name says the format)
    /// burn: every DEVICE, in the order given (`device` is the first); empty means `device`.
    std::vector<std::string> devices = {};
};

/// The most drives one burn writes.
inline constexpr std::size_t kMaxDrives = 16;

/// `burn IMAGE DEVICE [DEVICE...] [--format] [--raw] [--eject]` (at most kMaxDrives devices),
/// `format DEVICE [--eject]` or `save DEVICE OUTPUT [--used-only]` (arguments after the program
/// name; the options after the operands, in any order, each at most once); nullopt for anything
/// else. A device given twice is the job's to refuse (it is told by its device number).
std::optional<Command> parseCommand(std::span<const std::string_view> args);

/// The usage text printed on bad arguments.
std::string_view usageText();

}  // namespace helper
