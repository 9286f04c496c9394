// The SHA-256 that a distribution publishes beside its image: the sums files looked for in the
// image's folder, and the lines read from them. Only the digest is taken from a sums file; its
// names are compared with the image's own name and never used as paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

/// One SHA-256 line of a sums file.
struct SumsLine {
    std::string hex;   ///< 64 lower-case hexadecimal digits
    std::string name;  ///< the file name as the line gives it (unescaped), possibly with '/'
};

/// The SHA-256 line that `line` holds, or nothing. Read: sha256sum's "HEX  NAME" and "HEX *NAME"
/// (also with a single space, and its backslash-escaped form for names with '\' or a line
/// break), BSD's "SHA256 (NAME) = HEX" (also "SHA256(NAME)= HEX"), either case of hex digit,
/// and a trailing carriage return. Anything else (other digests, comments, PGP armour, blank
/// lines) is nothing.
std::optional<SumsLine> parseSumsLine(std::string_view line);

/// The digest that the sums file `text` gives for the file named `imageName` (a bare name,
/// no folder). A line's name matches when it equals `imageName` byte for byte, after one
/// leading "./"; a name with any other '/' names a file in another folder and never matches.
/// With `bareDigestIsImage` (a file named after the image, "<image>.sha256"), a line of 64 hex
/// digits alone names the image too. Nothing when no line names it, and nothing when lines
/// give it different digests: such a file contradicts itself.
std::optional<std::string> publishedDigestFor(std::string_view text, std::string_view imageName,
                                              bool bareDigestIsImage);

/// A published digest and the sums file that gave it.
struct PublishedSum {
    std::string file;      ///< the sums file's name (in the image's folder), e.g. "SHA256SUMS"
    std::string expected;  ///< 64 lower-case hexadecimal digits
};

/// To the page: {"file": …, "expected": …}.
void to_json(nlohmann::json& j, const PublishedSum& sum);

/// The names of the sums files tried for `imageName` in the folder whose entry names are
/// `entries`, in the order they are tried: "<image>.sha256", "SHA256SUMS", "SHA256SUMS.txt",
/// "sha256sum.txt", "sha256sums.txt", then every "*-CHECKSUM" (Fedora's) in byte order. Only
/// names present in `entries` are returned.
std::vector<std::string> sumsFileCandidates(std::string_view imageName,
                                            const std::vector<std::string>& entries);

/// The published SHA-256 of the image at `imagePath`: the first candidate beside it (see
/// sumsFileCandidates) that is a regular file of at most 16 MiB, can be read, and names the
/// image. Nothing when none does; a candidate that cannot be read is passed over.
std::optional<PublishedSum> findPublishedSum(const std::string& imagePath);
