// Which embedded file answers a request path, and with which content type.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/assets.h"

namespace {

using shell::assets::Kind;

// Pins down how a request path becomes a file of the tree, the page document or not found, and how
// a file name becomes a content type. The wrapper resolve() gives shell::assets::resolve a lookup
// in this small set, so the path cases rest on these names alone. Both tests walk a table and use
// EXPECT checks, so one wrong row is reported with its input and the remaining rows still run. The
// names carry no leading slash, and one holds a space to exercise percent-decoding.
const std::set<std::string> kTree = {
    "index.html",  "assets/index-Ab12.js", "assets/index-Cd34.css", "assets/font one.woff2",
    "favicon.svg",
};

// The lambda must match the whole name exactly as stored: "/assets/font%20one.woff2" is found only
// if it is asked for as "assets/font one.woff2", decoded and without the leading slash.
shell::assets::Route resolve(std::string_view path) {
    return shell::assets::resolve(path, [](const std::string& f) { return kTree.contains(f); });
}

TEST(Assets, Resolve) {
    struct Case {
        const char* path;
        Kind kind;
        const char* file;
    };
    // A clean path that names no file falls back to the document, except below assets/. So
    // "//etc/passwd" collapses to "etc/passwd", matches nothing and is treated like "/about",
    // while "/%2Fetc%2Fpasswd" is refused for its encoded slash. NotFound rows expect an empty
    // file name.
    const Case cases[] = {
        {"/", Kind::Document, "index.html"},
        {"", Kind::Document, "index.html"},
        {"/index.html", Kind::Document, "index.html"},
        {"/assets/index-Ab12.js", Kind::File, "assets/index-Ab12.js"},
        {"/assets/font%20one.woff2", Kind::File, "assets/font one.woff2"},
        {"//assets//index-Cd34.css", Kind::File, "assets/index-Cd34.css"},
        {"/favicon.svg", Kind::File, "favicon.svg"},
        // Client routes survive a reload.
        {"/about", Kind::Document, "index.html"},
        {"/about/", Kind::Document, "index.html"},
        {"/some/deep/route", Kind::Document, "index.html"},
        // A missing asset is a real 404, not the document.
        {"/assets/missing.js", Kind::NotFound, ""},
        {"/assets/", Kind::NotFound, ""},
        // Nothing outside the tree: dot segments in any spelling, encoded separators, NULs.
        {"/../etc/passwd", Kind::NotFound, ""},
        {"/assets/../../etc/passwd", Kind::NotFound, ""},
        {"/%2e%2e/etc/passwd", Kind::NotFound, ""},
        {"/%2E%2E/etc/passwd", Kind::NotFound, ""},
        {"/.%2e/index.html", Kind::NotFound, ""},
        {"/./index.html", Kind::NotFound, ""},
        {"/assets%2f..%2f..%2fetc%2fpasswd", Kind::NotFound, ""},
        {"/assets/%2Findex-Ab12.js", Kind::NotFound, ""},
        {"/assets\\..\\index.html", Kind::NotFound, ""},
        {"/%5c..%5cindex.html", Kind::NotFound, ""},
        {"/index.html%00.js", Kind::NotFound, ""},
        {"/bad%zzescape", Kind::NotFound, ""},
        {"/trailing%", Kind::NotFound, ""},
        {"/trailing%2", Kind::NotFound, ""},
        // An absolute path is still looked up inside the tree only.
        {"//etc/passwd", Kind::Document, "index.html"},
        {"/%2Fetc%2Fpasswd", Kind::NotFound, ""},
    };
    for (const auto& c : cases) {
        auto route = resolve(c.path);
        EXPECT_EQ(route.kind, c.kind) << c.path;
        EXPECT_EQ(route.file, c.file) << c.path;
    }
}

TEST(Assets, ContentTypes) {
    struct Case {
        const char* file;
        const char* type;
    };
    // The type follows the last extension of the last path component, ignoring case: "icon.PNG" is
    // image/png. The dot in "assets.d/file" belongs to the folder and the one in ".hidden" starts
    // the name, so neither counts as an extension.
    const Case cases[] = {
        {"index.html", "text/html"},
        {"assets/index-Ab12.js", "text/javascript"},
        {"assets/x.mjs", "text/javascript"},
        {"assets/index-Cd34.css", "text/css"},
        {"assets/f.woff2", "font/woff2"},
        {"assets/f.woff", "font/woff"},
        {"assets/f.ttf", "font/ttf"},
        {"assets/f.otf", "font/otf"},
        {"assets/icon.svg", "image/svg+xml"},
        {"assets/icon.PNG", "image/png"},
        {"assets/LICENSE.txt", "text/plain"},
        {"assets/data.json", "application/json"},
        {"assets/noext", "application/octet-stream"},
        {"assets/.hidden", "application/octet-stream"},
        {"assets.d/file", "application/octet-stream"},
        {"assets/x.unknown", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::assets::contentType(c.file), c.type) << c.file;
    }
    // isText takes a content type, not a file name.
    EXPECT_TRUE(shell::assets::isText("text/javascript"));
    EXPECT_FALSE(shell::assets::isText("font/woff2"));
}

}  // namespace
