// Serving the embedded page: which file of the tree answers a request path, and its content
// type. Pure (no GLib), so the rules are unit-tested on their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace shell::assets {

enum class Kind {
    Document,  ///< serve index.html (the root, and any path that is not a file of the tree)
    File,      ///< serve `file`
    NotFound,  ///< answer 404: a missing asset, or a path that tries to leave the tree
};

struct Route {
    Kind kind = Kind::NotFound;
    std::string file;  ///< relative to the tree's root, no leading slash; set for Document too
};

/// Maps a request's URI path (still percent-encoded, query and fragment removed) to a file of
/// the tree. `exists` answers whether a relative path names a file of the tree. "/" and any
/// path that is not a file are the document, so client routes survive a reload; under
/// "/assets/" a missing file is NotFound instead. Dot segments, encoded slashes or NULs and
/// malformed escapes are NotFound: nothing outside the tree is reachable.
Route resolve(std::string_view uriPath, const std::function<bool(const std::string&)>& exists);

/// The MIME type for a file name, by its extension; "application/octet-stream" if unknown.
std::string_view contentType(std::string_view fileName);

/// True for types served as text, which get "; charset=utf-8" in their Content-Type header.
bool isText(std::string_view mimeType);

}  // namespace shell::assets
