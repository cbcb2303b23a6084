/*
 * Answers the page's media requests over HTTP on the loopback address. Starting draws a random
 * path prefix, listens on a free port and builds the base address from both. A request with a
 * wrong method or prefix is answered at once; others are paused while serve_clip_media works, and
 * the answer is carried back to the main context, where the message is filled in and resumed. The
 * clips folder is held by reference and must outlive the server.
 */
#include "linux/webkit_media_server.h"

#include <sys/random.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "page/clip_protocol.h"

namespace glintora {
namespace {

// 128 random bits as hexadecimal; nothing when the system has no entropy.
std::optional<std::string> random_secret() {
    // 16 bytes give 32 hexadecimal digits: 0x0a becomes "0a", the leading zero kept by the format.
    // A short read counts as failure, so a partly filled buffer is not used.
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return std::nullopt;
    }
    std::string text;
    char pair[3];
    for (const unsigned char b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// A worker's answer on its way back to the main thread.
struct PendingAnswer {
    SoupServerMessage* message;  // one reference
    ProtocolResponse response;
};

// Fills in status, headers and body. It touches the libsoup message, so it must run on the
// server's thread: handle() calls it directly for refusals, deliver() for worker answers.
void answer(SoupServerMessage* message, const ProtocolResponse& response) {
    soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const HttpHeader& header : response.headers) {
        if (header.name == "Content-Length") {
            continue;  // libsoup writes it from the body
        }
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    // Refusals too are readable by the page, whose origin differs.
    if (!response.header("Access-Control-Allow-Origin")) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    }
    const auto body = response.body();
    // The body is copied because `response` is freed once the answer has been delivered, which may
    // be before libsoup has sent it.
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                             body.data(), body.size());
}

// Runs once on the main context. The message must be filled in before it is unpaused, since
// unpausing lets libsoup send it.
gboolean deliver(gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    answer(pending->message, pending->response);
    soup_server_message_unpause(pending->message);
    return G_SOURCE_REMOVE;
}

// GLib calls this after deliver(), and also if the source is dropped unrun, so the message
// reference and the answer are freed either way.
void release(gpointer data) {
    auto* pending = static_cast<PendingAnswer*>(data);
    g_object_unref(pending->message);
    delete pending;
}

}  // namespace

Result<std::unique_ptr<ClipMediaServer>> ClipMediaServer::start(const ClipsFolder& clips_folder) {
    auto secret = random_secret();
    if (!secret) {
        return Error{"no random numbers for the media server"};
    }
    std::unique_ptr<ClipMediaServer> server(new ClipMediaServer(clips_folder, std::move(*secret)));
    server->server_ = soup_server_new("server-header", "", nullptr);
    soup_server_add_handler(server->server_, nullptr, handle, server.get(), nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free one, which is read back below from the server's own
    // address list. An error return from here on destroys `server`, and with it the libsoup
    // server.
    if (!soup_server_listen_local(server->server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return Error{"the media server cannot listen: " + text};
    }
    GSList* uris = soup_server_get_uris(server->server_);
    const int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) {
        return Error{"the media server has no port"};
    }
    server->base_url_ = "http://127.0.0.1:" + std::to_string(port) + server->prefix_ + "/";
    return server;
}

ClipMediaServer::ClipMediaServer(const ClipsFolder& clips_folder, std::string secret)
    : clips_folder_(clips_folder), prefix_("/" + std::move(secret)) {}

ClipMediaServer::~ClipMediaServer() {
    if (server_ != nullptr) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

void ClipMediaServer::handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                             gpointer data) {
    auto* self = static_cast<ClipMediaServer*>(data);
    const char* method = soup_server_message_get_method(message);
    // The raw (still percent-encoded) path, as the clip protocol takes it.
    const char* raw = g_uri_get_path(soup_server_message_get_uri(message));
    const std::string path = raw != nullptr ? raw : "";
    if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
        answer(message, text_response(405, "method not allowed"));
        return;
    }
    // The slash is part of the test, so a longer first segment that merely begins with the prefix
    // does not match.
    if (!path.starts_with(self->prefix_ + "/")) {
        answer(message, text_response(404, "not found"));
        return;
    }
    ProtocolRequest request;
    // Cuts the prefix but keeps the slash after it: "/{secret}/a.mp4" becomes "/a.mp4".
    request.path = path.substr(self->prefix_.size());
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        request.headers.push_back({name, value});
    }
    // The reference keeps the message alive while a worker holds it, and release() gives it back.
    // Pausing stops libsoup from sending a reply when this handler returns.
    g_object_ref(message);
    soup_server_message_pause(message);
    serve_clip_media(
        std::move(request),
        [message](ProtocolResponse response) {
            auto* pending = new PendingAnswer{message, std::move(response)};
            g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, deliver,
                                       pending, release);
        },
        self->clips_folder_);
}

}  // namespace glintora
