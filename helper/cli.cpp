#include "helper/cli.h"

namespace helper {

std::optional<Command> parseCommand(std::span<const std::string_view> args) {
    if (args.empty()) {
        return std::nullopt;
    }
    // Empty operands are never a valid image or device; refusing them here gives the usage text
    // instead of a confusing later error.
    for (std::string_view a : args) {
        if (a.empty()) {
            return std::nullopt;
        }
    }
    Command cmd;
    if (args[0] == "burn" && (args.size() == 3 || (args.size() == 4 && args[3] == "--format"))) {
        cmd.kind = Command::Kind::burn;
        cmd.image = args[1];
        cmd.device = args[2];
        cmd.reformat = args.size() == 4;
        return cmd;
    }
    if (args[0] == "format" && args.size() == 2) {
        cmd.kind = Command::Kind::format;
        cmd.device = args[1];
        return cmd;
    }
    return std::nullopt;
}

std::string_view usageText() {
    return "usage: vantelio-helper burn IMAGE DEVICE [--format]\n"
           "       vantelio-helper format DEVICE\n"
           "IMAGE is a regular file; DEVICE is a USB whole disk such as /dev/sdb.\n"
           "Must be run as root (through pkexec).\n";
}

}  // namespace helper
