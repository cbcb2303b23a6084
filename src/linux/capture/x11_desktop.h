// One monitor of the X11 display: RandR for the monitor list and screen
// changes, MIT-SHM (else plain GetImage) to read the monitor's rectangle,
// XDamage to learn whether anything changed since the last read.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/capture.h"

namespace glintora::x11 {

// Errors of our own (no platform code): E_FAIL.
inline constexpr std::uint32_t kGenericErrorCode = 0x80004005;

struct Monitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string name;
};

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// Connects to `display` (null: $DISPLAY); the error names the display.
Result<ConnectionPtr> connect(const char* display, int* screen_number);

// The monitors in RandR's order; the whole screen when RandR lists none.
Result<std::vector<Monitor>> list_monitors(xcb_connection_t* connection, xcb_screen_t* screen);

// The monitors of $DISPLAY, for the interface's monitor list.
Result<std::vector<Monitor>> list_monitors();

// 32-bit BGRX pixels of one monitor, rows `stride` bytes apart.
struct ImageView {
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
};

class X11Desktop {
  public:
    // Connects to $DISPLAY and picks monitor `index` (the first when the index
    // is beyond the list).
    static Result<std::unique_ptr<X11Desktop>> open(std::uint64_t index);
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    const Monitor& monitor() const { return monitor_; }
    bool uses_shared_memory() const { return shm_segment_ != 0; }
    bool tracks_damage() const { return damage_ != 0; }

    // The first call always reports a new image; later ones report one when
    // the screen was damaged (or, without XDamage, once the wait ends).
    Result<AcquireOutcome> acquire(int timeout_ms);

    // The newest image, read from the server when it changed since the last
    // read. Valid until the next call.
    Result<ImageView> image();

  private:
    X11Desktop() = default;
    Status init(std::uint64_t index);
    // Reads queued events; true when the screen changed.
    Result<bool> drain_events(bool& screen_changed);
    Status connection_status() const;
    Status grab();

    ConnectionPtr connection_;
    xcb_screen_t* screen_ = nullptr;
    Monitor monitor_;
    std::uint8_t damage_event_ = 0;
    std::uint8_t randr_event_ = 0;
    bool randr_ = false;
    std::uint32_t damage_ = 0;
    std::uint32_t shm_segment_ = 0;
    int shm_id_ = -1;
    std::uint8_t* shm_pixels_ = nullptr;
    std::vector<std::uint8_t> plain_pixels_;
    bool first_ = true;
    bool dirty_ = true;
};

}  // namespace glintora::x11
