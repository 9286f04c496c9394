/*
 * Decides which embedded file answers a request path and which content type goes with a file name.
 * A path is split at slashes, each segment is decoded and checked, and the joined result is looked
 * up through the caller's `exists` callback. What is not found falls back to the document, except
 * below the assets directory. The functions keep no state between calls, and the type lookup works
 * on the name alone without checking that the file exists.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace shell::assets {

namespace {

constexpr std::string_view kDocument = "index.html";

// Takes both letter cases and returns -1 for a character that is not a hex digit, which the caller
// must test before using the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// Decodes one path segment; nullopt for a malformed escape or a decoded '/', '\\' or NUL,
/// which would change how the segment splits.
std::optional<std::string> decodeSegment(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both digits must lie inside the segment: "%4" has size 2 and is refused, while "%41"
            // has size 3 and passes.
            if (i + 2 >= raw.size()) {
                return std::nullopt;
            }
            int hi = hexValue(raw[i + 1]);
            int lo = hexValue(raw[i + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            // "%2F" gives 2 * 16 + 15 = 47, a slash, which the test below refuses. Decoding
            // happens once, so "%252F" ends up as the plain text "%2F".
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '/' || c == '\\' || c == '\0') {
            return std::nullopt;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

Route resolve(std::string_view uriPath, const std::function<bool(const std::string&)>& exists) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The bound includes size() so that an empty path or a trailing slash yields one last empty
    // segment, which is skipped. After the final segment, start is size() + 1 and the loop ends.
    while (start <= uriPath.size()) {
        std::size_t end = uriPath.find('/', start);
        if (end == std::string_view::npos) {
            end = uriPath.size();
        }
        std::string_view raw = uriPath.substr(start, end - start);
        start = end + 1;
        if (raw.empty()) {
            continue;  // leading, doubled or trailing slash
        }
        auto segment = decodeSegment(raw);
        // Tested after decoding, so "%2e%2e" is refused just like "..".
        if (!segment || *segment == "." || *segment == "..") {
            return Route{Kind::NotFound, {}};
        }
        segments.push_back(std::move(*segment));
    }

    // Joining with single slashes gives one spelling per file: "/a//b%20c/" becomes "a/b c".
    std::string file;
    for (const auto& segment : segments) {
        if (!file.empty()) {
            file += '/';
        }
        file += segment;
    }
    // The empty case must be handled here, because segments.front() below needs at least one
    // segment.
    if (file.empty() || file == kDocument) {
        return Route{Kind::Document, std::string(kDocument)};
    }
    if (exists(file)) {
        return Route{Kind::File, file};
    }
    // A missing script or style sheet gets a 404 here instead of the document's HTML. The match is
    // case-sensitive and on the whole first segment, so "assets2/x" still falls back to the
    // document.
    if (segments.front() == "assets") {
        return Route{Kind::NotFound, {}};
    }
    return Route{Kind::Document, std::string(kDocument)};
}

// The returned view points at a string literal, so it stays valid after `fileName` is gone.
std::string_view contentType(std::string_view fileName) {
    // The count must match the entries: too many will not compile, and too few would leave empty
    // pairs that match a name ending in a dot. Keys are lower case because the extension is
    // lowered before the search.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
        {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"}, {"woff2", "font/woff2"},      {"woff", "font/woff"},
        {"ttf", "font/ttf"},         {"otf", "font/otf"},          {"svg", "image/svg+xml"},
        {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"},       {"ico", "image/x-icon"},
        {"txt", "text/plain"},       {"wasm", "application/wasm"}, {"xml", "application/xml"},
    }};
    // The directory part is cut off first, so the dot in "v1.2/readme" is not taken for the start
    // of an extension.
    auto slash = fileName.rfind('/');
    auto base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    auto dot = base.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".json" gets the default type, "a.json"
    // does not.
    if (dot == std::string_view::npos || dot == 0) {
        return "application/octet-stream";
    }
    std::string ext(base.substr(dot + 1));
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    for (const auto& [e, type] : kTypes) {
        if (e == ext) {
            return type;
        }
    }
    return "application/octet-stream";
}

// JavaScript is covered by the "text/" prefix; the types named one by one are textual but
// registered elsewhere.
bool isText(std::string_view mimeType) {
    return mimeType.starts_with("text/") || mimeType == "application/json" ||
           mimeType == "image/svg+xml" || mimeType == "application/xml";
}

}  // namespace shell::assets
