// Clip media for the page's media elements on Linux. WebKitGTK's media
// player reads only web addresses (its GStreamer source has no handler for
// custom schemes), so the window also answers the clip protocol on the
// loopback interface, under a random port and a secret first path segment
// that only the window's page is told. Requests go to the same
// serve_clip_media as the "clip" scheme, answered from worker threads.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "page/clip_paths.h"

namespace glintora {

class ClipMediaServer {
  public:
    // Listens on 127.0.0.1 at a port the system picks.
    static Result<std::unique_ptr<ClipMediaServer>> start(const ClipsFolder& clips_folder);
    ~ClipMediaServer();
    ClipMediaServer(const ClipMediaServer&) = delete;
    ClipMediaServer& operator=(const ClipMediaServer&) = delete;

    // "http://127.0.0.1:{port}/{secret}/": clip names and per-source paths
    // are appended as for the clip scheme.
    const std::string& base_url() const { return base_url_; }

  private:
    ClipMediaServer(const ClipsFolder& clips_folder, std::string secret);
    static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                       gpointer self);

    const ClipsFolder& clips_folder_;
    std::string prefix_;  // "/{secret}"
    std::string base_url_;
    SoupServer* server_ = nullptr;
};

}  // namespace glintora
