// Clip media for the page's media elements on Linux. WebKitGTK's media
// player reads only web addresses (its GStreamer source has no handler for
// custom schemes), so the window also answers the clip protocol on the
// loopback interface, under a random port and a secret first path segment
// that only the window's page is told. Requests go to the same
// serve_clip_media as the "clip" scheme, answered from worker threads.
//
// Anyone on the machine can reach the port, so the server is bounded: a
// cap on open connections (the oldest waiting one makes room for a new
// one), a deadline for each request's head and for idle and stalled
// connections, no request bodies (refused before they are read), a Host
// that must name the port itself, CORS only for the web view's own origin,
// and an accept loop that backs off and carries on after errors such as
// running out of descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"
#include "page/clip_paths.h"

namespace glintora {

struct MediaServerLimits {
    std::size_t max_connections = 32;
    std::size_t max_head_bytes = 16 * 1024;
    // For a request's head, and for a kept-alive connection between requests.
    std::chrono::milliseconds head_timeout{10'000};
    // For a response that the client stops reading.
    std::chrono::milliseconds write_timeout{30'000};
    // Pause before accepting again after accept() failed.
    std::chrono::milliseconds accept_backoff{100};
};

class ClipMediaServer {
  public:
    // Listens on 127.0.0.1 at a port the system picks. `page_origin` is the
    // web view's origin, the only one given CORS headers.
    static Result<std::unique_ptr<ClipMediaServer>> start(
        const ClipsFolder& clips_folder, std::string page_origin = "app://localhost",
        MediaServerLimits limits = {});
    ~ClipMediaServer();
    ClipMediaServer(const ClipMediaServer&) = delete;
    ClipMediaServer& operator=(const ClipMediaServer&) = delete;

    // "http://127.0.0.1:{port}/{secret}/": clip names and per-source paths
    // are appended as for the clip scheme.
    const std::string& base_url() const;
    int port() const;

    struct Impl;

  private:
    explicit ClipMediaServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace glintora
