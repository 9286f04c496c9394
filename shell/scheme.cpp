// The URL-scheme server: each request of our origin is answered with the embedded file that
// assets::resolve picks, its content type and a real status; anything else is a 404.
#include "shell/scheme.h"

#include <string_view>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/handles.h"

namespace shell::detail {

namespace {

using UriResponsePtr = GObjectPtr<WebKitURISchemeResponse>;

// One instance is allocated per registration and travels as the scheme callback's user data;
// servePage only reads it, and the destroy callback given at registration deletes it.
struct PageTree {
    std::string root;    // GResource path of the folder that holds index.html
    std::string policy;  // the documents' Content-Security-Policy; "" = none
    std::string path(const std::string& file) const { return root + "/" + file; }
    // Looks up the entry's info without fetching its data. With root "/app/page" and file
    // "index.html" the path asked for is "/app/page/index.html".
    bool exists(const std::string& file) const {
        gsize size = 0;
        guint32 flags = 0;
        return g_resources_get_info(path(file).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags,
                                    nullptr) != FALSE;
    }
};

// Finishes the request for both the 200 and the 404 answers. The stream takes its own reference to
// `body`, so the caller may drop its own once this returns.
void respond(WebKitURISchemeRequest* request, guint status, std::string_view mime, GBytes* body,
             const std::string& policy = {}) {
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    UriResponsePtr response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    std::string type(mime);
    // Must come before the charset suffix is appended: the response gets the bare type, while the
    // header below gets the full one, e.g. "text/html; charset=utf-8".
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    if (assets::isText(mime)) {
        type += "; charset=utf-8";
    }
    // fetch() sees only the headers set here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // Compares the bare `mime`, since `type` may already carry the charset suffix. The 404 answers
    // pass no policy, so they never get this header.
    if (!policy.empty() && mime == "text/html") {
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void servePage(WebKitURISchemeRequest* request, gpointer data) {
    const auto& tree = *static_cast<const PageTree*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The null test on `uri` has to precede the origin test, which reads it.
    if (uri == nullptr || !bridge::isOwnOrigin(uri) || path == nullptr) {
        GBytesPtr empty(g_bytes_new_static("", 0));
        respond(request, 404, "text/plain", empty.get());
        return;
    }
    // The callback lets the choice of file depend on what is really embedded under the root.
    auto route = assets::resolve(path, [&](const std::string& f) { return tree.exists(f); });
    if (route.kind != assets::Kind::NotFound) {
        GBytesPtr body(g_resources_lookup_data(tree.path(route.file).c_str(),
                                               G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
        // A failed lookup leaves `body` null and falls through to the 404 below, so the request is
        // still answered.
        if (body) {
            respond(request, 200, assets::contentType(route.file), body.get(), tree.policy);
            return;
        }
    }
    static constexpr std::string_view kNotFound = "Not Found";
    // The bytes are not copied, which is why the text needs static storage: the response stream
    // may be read after this function returns.
    GBytesPtr body(g_bytes_new_static(kNotFound.data(), kNotFound.size()));
    respond(request, 404, "text/plain", body.get());
}

}  // namespace

void registerPageScheme(WebKitWebContext* context, std::string root, std::string policy) {
    // The scheme is passed as a bare char pointer, so kScheme must view a null-terminated string.
    webkit_web_context_register_uri_scheme(
        context, bridge::kScheme.data(), servePage,
        new PageTree{std::move(root), std::move(policy)},
        [](gpointer data) { delete static_cast<PageTree*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), bridge::kScheme.data());
}

}  // namespace shell::detail
