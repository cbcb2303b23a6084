/*
 * Serves the page's local URI schemes through WebKit. A request is routed by its URI: one that
 * matches no route gets a 404, the others go to the LocalProtocolServer held by the scheme's
 * handler. An "app" answer is finished straight from the server's callback, while a "clip" answer
 * is packed into a heap object and posted to the main context. Both ways end in
 * finish_scheme_request, which turns the ProtocolResponse into a WebKit response with a body
 * stream, status and headers.
 */
#include "linux/window/webkit_protocols.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linux/base/gobject_ptr.h"

namespace glintora {
namespace {

struct SchemeHandler {
    LocalProtocolServer server;
};

void release_handler(gpointer data) {
    delete static_cast<SchemeHandler*>(data);
}

// A request without a header object yields an empty list, so the server sees a plain request with
// no range or other conditions.
std::vector<HttpHeader> request_headers(WebKitURISchemeRequest* request) {
    std::vector<HttpHeader> headers;
    SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
    if (soup_headers == nullptr) {
        return headers;
    }
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        headers.push_back({name, value});
    }
    return headers;
}

// A clip response on its way from the worker thread to the main thread.
struct PendingFinish {
    WebKitURISchemeRequest* request;  // one reference
    ProtocolResponse response;
};

// Returning G_SOURCE_REMOVE makes this a one-shot callback. `pending` is not freed here, because
// release_pending runs afterwards as the destroy notification.
gboolean finish_pending(gpointer data) {
    auto* pending = static_cast<PendingFinish*>(data);
    finish_scheme_request(pending->request, std::move(pending->response));
    return G_SOURCE_REMOVE;
}

// Gives back the reference taken in handle_request, so the request stays alive until its answer
// has been delivered.
void release_pending(gpointer data) {
    auto* pending = static_cast<PendingFinish*>(data);
    g_object_unref(pending->request);
    delete pending;
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* handler = static_cast<const SchemeHandler*>(data);
    const auto routed = route_local_request(webkit_uri_scheme_request_get_uri(request));
    if (!routed) {
        finish_scheme_request(request, text_response(404, "not found"));
        return;
    }
    // No reference is taken on this path, so it relies on the callback running before serve
    // returns.
    if (routed->protocol == LocalProtocol::app) {
        handler->server.serve(*routed, request_headers(request), [request](ProtocolResponse r) {
            finish_scheme_request(request, std::move(r));
        });
        return;
    }
    // WebKit objects belong to the main thread: the worker's answer is
    // carried back there, holding the request until then.
    g_object_ref(request);
    handler->server.serve(*routed, request_headers(request), [request](ProtocolResponse r) {
        auto* pending = new PendingFinish{request, std::move(r)};
        g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, finish_pending,
                                   pending, release_pending);
    });
}

void release_body(gpointer data) {
    delete static_cast<std::vector<std::uint8_t>*>(data);
}

// Moves an owned body out of `response`, so anything that needs the body's size must read it
// first. The vector goes to the heap because the stream reads its bytes after this function and
// the response are gone; release_body frees it with the last reference to the GBytes.
GObjectPtr<GInputStream> body_stream(ProtocolResponse& response) {
    if (auto* owned = std::get_if<std::vector<std::uint8_t>>(&response.body_bytes)) {
        auto* bytes = new std::vector<std::uint8_t>(std::move(*owned));
        GBytes* data =
            g_bytes_new_with_free_func(bytes->data(), bytes->size(), release_body, bytes);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data));
        // The stream holds its own reference to the bytes, so dropping this one leaves it as their
        // owner.
        g_bytes_unref(data);
        return stream;
    }
    // Constant data lives as long as the program: no copy.
    const auto constant = std::get<std::span<const std::uint8_t>>(response.body_bytes);
    return GObjectPtr<GInputStream>(g_memory_input_stream_new_from_data(
        constant.data(), static_cast<gssize>(constant.size()), nullptr));
}

}  // namespace

void register_local_protocols(WebKitWebContext* context, std::span<const EmbeddedAsset> assets,
                              const ClipsFolder& clips_folder) {
    for (const char* scheme : {"app", "clip"}) {
        // Each scheme gets a handler of its own, because WebKit calls release_handler once per
        // registration and a shared one would be deleted twice.
        webkit_web_context_register_uri_scheme(
            context, scheme, handle_request,
            new SchemeHandler{LocalProtocolServer(assets, clips_folder)}, release_handler);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The page's module scripts come from its own origin, which needs no CORS
    // registration; clip media is read across origins (crossOrigin
    // "anonymous"), so "clip" is CORS-enabled.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "clip");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "clip");
}

void finish_scheme_request(WebKitURISchemeRequest* request, ProtocolResponse response) {
    // Taken before body_stream, which empties an owned body; read afterwards, the length would be
    // 0.
    const gint64 length = static_cast<gint64>(response.body().size());
    const auto stream = body_stream(response);
    GObjectPtr<WebKitURISchemeResponse> answer(
        webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const HttpHeader& header : response.headers) {
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    if (const auto type = response.header("Content-Type")) {
        // The MIME type without its parameters; the charset travels in the
        // header.
        const std::string mime(type->substr(0, type->find(';')));
        webkit_uri_scheme_response_set_content_type(answer.get(), mime.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes them
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace glintora
