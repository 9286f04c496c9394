/*
 * Turns the helper's arguments into a Command, or into nothing when any part does not fit, and
 * holds the usage text. The verb sets how many operands are required, burn then takes further
 * devices up to the first option, and the rest must be flags that suit the verb. Paths are only
 * copied here, not opened.
 */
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
    std::size_t operands = 0;
    if (args[0] == "burn") {
        cmd.kind = Command::Kind::burn;
        operands = 2;
    } else if (args[0] == "format") {
        cmd.kind = Command::Kind::format;
        operands = 1;
    } else if (args[0] == "save") {
        cmd.kind = Command::Kind::save;
        operands = 2;
    } else {
        return std::nullopt;
    }
    // Must come before the operands are read by index below.
    if (args.size() < 1 + operands) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i <= operands; ++i) {
        // Refuses an option among the required operands, so "burn --raw /dev/sdb" does not take
        // "--raw" as the image.
        if (args[i].starts_with("--")) {
            return std::nullopt;
        }
    }
    if (cmd.kind == Command::Kind::burn) {
        // Every further operand before the options is one more drive.
        while (1 + operands < args.size() && !args[1 + operands].starts_with("--")) {
            ++operands;
        }
        if (operands - 1 > kMaxDrives) {
            return std::nullopt;
        }
        // operands counts the image too: "burn a.img /dev/sdb /dev/sdc" gives 3, so args[2] and
        // args[3] are copied as two drives.
        cmd.devices.assign(args.begin() + 2, args.begin() + 1 + operands);
    }
    if (cmd.kind == Command::Kind::save) {
        cmd.device = args[1];
        cmd.output = args[2];
    } else {
        cmd.image = cmd.kind == Command::Kind::burn ? std::string(args[1]) : std::string();
        // For burn, devices is never empty here, since its two required operands include one
        // device.
        cmd.device = cmd.kind == Command::Kind::burn ? cmd.devices.front() : std::string(args[1]);
    }
    for (std::string_view option : args.subspan(1 + operands)) {
        const bool burn = cmd.kind == Command::Kind::burn;
        const bool save = cmd.kind == Command::Kind::save;
        bool* flag = option == "--eject" && !save      ? &cmd.eject
                     : option == "--format" && burn    ? &cmd.reformat
                     : option == "--raw" && burn       ? &cmd.raw
                     : option == "--used-only" && save ? &cmd.usedOnly
                                                       : nullptr;
        // Null means an option that is unknown or wrong for this verb, which includes a stray
        // operand after the first option; a flag already set means a repeat. Either refuses the
        // whole command.
        if (flag == nullptr || *flag) {
            return std::nullopt;
        }
        *flag = true;
    }
    return cmd;
}

std::string_view usageText() {
    return "usage: vantelio-helper burn IMAGE DEVICE [DEVICE...] [--format] [--raw] [--eject]\n"
           "       vantelio-helper format DEVICE [--eject]\n"
           "       vantelio-helper save DEVICE OUTPUT [--used-only]\n"
           "IMAGE is a regular file; DEVICE is a USB whole disk such as /dev/sdb;\n"
           "burn writes and verifies IMAGE on each DEVICE given (at most 16).\n"
           "save reads DEVICE into OUTPUT, named .img, .img.zst, .img.xz or .img.gz;\n"
           "--used-only stops at the end of its last partition.\n"
           "A Windows installer image is written as its files on a new FAT32 partition;\n"
           "--raw writes it byte for byte instead.\n"
           "Must be run as root (through pkexec).\n";
}

}  // namespace helper
