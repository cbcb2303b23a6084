/*
 * Reads one monitor's rectangle from the X root window and reports when a new read is worthwhile.
 * Opening connects, checks the pixel format, clips the monitor to the screen and sets up RandR,
 * XDamage and shared memory, each of which may be absent. After that acquire() turns queued events
 * into an outcome and marks the image dirty, and image() does the transfer through grab(), so a
 * change nobody reads costs no copy. The rectangle and buffers are sized once, so a screen change
 * ends in AccessLost and needs a newly opened object.
 */
#include "linux/capture/x11_desktop.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "capture/capture_rules.h"

namespace glintora::x11 {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they need free() rather than
// delete.
template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

Error own_error(const std::string& message) {
    return Error{format_platform_error(message, kGenericErrorCode)};
}

// The error is null when the connection broke before the server answered; the generic code stands
// in then.
Error request_error(const char* request, const xcb_generic_error_t* error) {
    return Error{format_platform_error(std::string("X request ") + request + " failed",
                                       error != nullptr ? error->error_code : kGenericErrorCode)};
}

std::string atom_name(xcb_connection_t* connection, xcb_atom_t atom) {
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) {
        return {};
    }
    // The name in the reply has no terminating NUL, so its length must be passed.
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

bool has_extension(xcb_connection_t* connection, xcb_extension_t* extension) {
    // xcb caches this data and owns it, so it must not be freed. The first query for an extension
    // waits for the server.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
    return data != nullptr && data->present;
}

// Monitors from the CRTCs in use, for servers without RandR 1.5.
std::vector<Monitor> crtc_monitors(xcb_connection_t* connection, xcb_window_t root) {
    std::vector<Monitor> monitors;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), nullptr));
    if (!resources) {
        return monitors;
    }
    // This array lies inside the reply, so `resources` must outlive the loop.
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_crtc_info_reply_t> info(xcb_randr_get_crtc_info_reply(
            connection, xcb_randr_get_crtc_info(connection, crtcs[i], resources->config_timestamp),
            nullptr));
        // A CRTC that is switched off has no mode. The name keeps the CRTC's own index: with 0 and
        // 2 in use the names are "crtc-0" and "crtc-2".
        if (info && info->mode != XCB_NONE && info->width > 0 && info->height > 0) {
            monitors.push_back(
                Monitor{info->x, info->y, info->width, info->height, "crtc-" + std::to_string(i)});
        }
    }
    return monitors;
}

}  // namespace

Result<ConnectionPtr> connect(const char* display, int* screen_number) {
    // Used for the error text alone; xcb reads DISPLAY itself when given null.
    const char* name = display != nullptr ? display : std::getenv("DISPLAY");
    ConnectionPtr connection(xcb_connect(display, screen_number));
    // xcb_connect returns an object even when it fails, so the error state is tested instead of
    // the pointer, and the owner still disconnects it.
    if (const int error = xcb_connection_has_error(connection.get()); error != 0) {
        return Error{format_platform_error(
            "cannot open X display '" + std::string(name != nullptr ? name : "") + "'",
            static_cast<std::uint32_t>(error))};
    }
    return connection;
}

Result<std::vector<Monitor>> list_monitors(xcb_connection_t* connection, xcb_screen_t* screen) {
    std::vector<Monitor> monitors;
    if (has_extension(connection, &xcb_randr_id)) {
        Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
            connection, xcb_randr_query_version(connection, 1, 5), nullptr));
        // GetMonitors came with RandR 1.5. The server answers with the version it supports, so a
        // 1.4 server goes to the CRTC list instead.
        const bool has_monitors =
            version && (version->major_version > 1 ||
                        (version->major_version == 1 && version->minor_version >= 5));
        if (has_monitors) {
            // The 1 asks for active monitors only. If this request fails the list stays empty and
            // the whole screen is used below.
            Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
                connection, xcb_randr_get_monitors(connection, screen->root, 1), nullptr));
            if (reply) {
                auto it = xcb_randr_get_monitors_monitors_iterator(reply.get());
                for (; it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                    const xcb_randr_monitor_info_t* m = it.data;
                    if (m->width > 0 && m->height > 0) {
                        monitors.push_back(Monitor{m->x, m->y, m->width, m->height,
                                                   atom_name(connection, m->name)});
                    }
                }
            }
        } else if (version) {
            monitors = crtc_monitors(connection, screen->root);
        }
    }
    // Reached without RandR as well as when its list was empty or could not be read, so callers
    // get at least one monitor unless the screen itself has no size.
    if (monitors.empty() && screen->width_in_pixels > 0 && screen->height_in_pixels > 0) {
        monitors.push_back(
            Monitor{0, 0, screen->width_in_pixels, screen->height_in_pixels, "screen"});
    }
    if (monitors.empty()) {
        return Error{format_platform_error(kNoMonitorsMessage, kNoMonitorsCode)};
    }
    return monitors;
}

// Uses a connection of its own that closes on return; the monitors hold copies of their names and
// do not depend on it.
Result<std::vector<Monitor>> list_monitors() {
    int screen_number = 0;
    auto connection = connect(nullptr, &screen_number);
    if (!connection) {
        return connection.error();
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection->get()));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        return Error{format_platform_error(kNoMonitorsMessage, kNoMonitorsCode)};
    }
    return list_monitors(connection->get(), it.data);
}

Result<std::unique_ptr<X11Desktop>> X11Desktop::open(std::uint64_t index) {
    // The constructor is private, so make_unique cannot call it. If init() fails halfway, the
    // destructor releases what was already set up.
    std::unique_ptr<X11Desktop> desktop(new X11Desktop());
    if (auto status = desktop->init(index); !status) {
        return status.error();
    }
    return desktop;
}

Status X11Desktop::init(std::uint64_t index) {
    int screen_number = 0;
    auto connection = connect(nullptr, &screen_number);
    if (!connection) {
        return connection.error();
    }
    connection_ = std::move(*connection);
    xcb_connection_t* c = connection_.get();
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        return Error{format_platform_error(kNoMonitorsMessage, kNoMonitorsCode)};
    }
    // Points into the setup data owned by connection_, so it is valid only as long as that
    // connection.
    screen_ = it.data;

    // Only 32-bit little-endian pixels (depth 24 or 32) are read.
    const xcb_setup_t* setup = xcb_get_setup(c);
    bool supported = false;
    int bits_per_pixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen_->root_depth) {
            bits_per_pixel = f.data->bits_per_pixel;
            // Depth 24 stored in 32 bits passes; depth 24 packed in 24 bits, or depth 16, does
            // not. The later width * 4 row size relies on this.
            supported = f.data->bits_per_pixel == 32 &&
                        (screen_->root_depth == 24 || screen_->root_depth == 32) &&
                        setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        }
    }
    if (!supported) {
        return own_error("unsupported X pixel format (depth " +
                         std::to_string(screen_->root_depth) + ", " +
                         std::to_string(bits_per_pixel) + " bits per pixel)");
    }

    auto monitors = list_monitors(c, screen_);
    if (!monitors) {
        return monitors.error();
    }
    // list_monitors() never succeeds with an empty list, so front() exists.
    monitor_ = index < monitors->size() ? (*monitors)[index] : monitors->front();
    // Keep the rectangle on the screen; GetImage fails outside it.
    const std::int32_t right = std::min<std::int32_t>(
        monitor_.x + static_cast<std::int32_t>(monitor_.width), screen_->width_in_pixels);
    const std::int32_t bottom = std::min<std::int32_t>(
        monitor_.y + static_cast<std::int32_t>(monitor_.height), screen_->height_in_pixels);
    // The far edges were taken from the unclipped origin, so they stay right when it moves. On a
    // 1920 wide screen, x = -100 with width 1920 gives right = 1820, then x = 0 and width = 1820.
    monitor_.x = std::max(monitor_.x, 0);
    monitor_.y = std::max(monitor_.y, 0);
    if (right <= monitor_.x || bottom <= monitor_.y) {
        return own_error("monitor '" + monitor_.name + "' lies outside the screen");
    }
    monitor_.width = static_cast<std::uint32_t>(right - monitor_.x);
    monitor_.height = static_cast<std::uint32_t>(bottom - monitor_.y);

    // Screen changes (mode switch, monitor added) invalidate the rectangle.
    if (has_extension(c, &xcb_randr_id)) {
        randr_ = true;
        // The server assigns extension event numbers at run time, so drain_events() adds the
        // notify code to this base.
        randr_event_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
        xcb_randr_select_input(c, screen_->root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    }

    if (has_extension(c, &xcb_damage_id)) {
        // XDamage needs XFixes negotiated first.
        Reply<xcb_xfixes_query_version_reply_t> fixes(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        Reply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        if (fixes && version) {
            damage_event_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
            const std::uint32_t damage = xcb_generate_id(c);
            // The checked form waits for the answer, so a refusal leaves damage_ at 0 and
            // acquire() falls back to timed reads. NON_EMPTY sends one event when the damage
            // region stops being empty, then none until grab() empties it. The region covers the
            // whole root window, so drawing on another monitor also counts as a change.
            xcb_generic_error_t* error =
                xcb_request_check(c, xcb_damage_create_checked(c, damage, screen_->root,
                                                               XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
            if (error == nullptr) {
                damage_ = damage;
            }
            std::free(error);
        }
    }

    // Widened before multiplying so the product is not computed in 32 bits; 1920 x 1080 needs
    // 8,294,400 bytes.
    const std::size_t size = std::size_t{monitor_.width} * monitor_.height * 4;
    if (has_extension(c, &xcb_shm_id)) {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id >= 0) {
            void* address = shmat(id, nullptr, 0);
            // shmat reports failure as the address -1, not as null.
            if (address != reinterpret_cast<void*>(-1)) {
                const std::uint32_t segment = xcb_generate_id(c);
                // Waiting for the result makes sure the server has attached before the segment is
                // marked for removal. The final 0 asks for a writable attachment, since the server
                // stores the pixels. A server that cannot attach answers with an error, and plain
                // GetImage is used.
                xcb_generic_error_t* error = xcb_request_check(
                    c, xcb_shm_attach_checked(c, segment, static_cast<std::uint32_t>(id), 0));
                if (error == nullptr) {
                    shm_segment_ = segment;
                    shm_id_ = id;
                    shm_pixels_ = static_cast<std::uint8_t*>(address);
                } else {
                    shmdt(address);
                }
                std::free(error);
            }
            // Removed now, freed once both sides have detached.
            shmctl(id, IPC_RMID, nullptr);
        }
    }
    // The plain buffer is needed only when no segment could be shared.
    if (shm_segment_ == 0) {
        plain_pixels_.resize(size);
    }
    // Some requests above were sent unchecked; this catches a connection that broke during setup.
    return connection_status();
}

X11Desktop::~X11Desktop() {
    // The connection is null when init() could not connect, and a broken one can carry no more
    // requests. The flush is needed because xcb buffers requests, and the connection closes right
    // after this body.
    if (connection_ && xcb_connection_has_error(connection_.get()) == 0) {
        if (shm_segment_ != 0) {
            xcb_shm_detach(connection_.get(), shm_segment_);
        }
        if (damage_ != 0) {
            xcb_damage_destroy(connection_.get(), damage_);
        }
        xcb_flush(connection_.get());
    }
    // Our mapping belongs to this process, so it is undone whatever the state of the connection.
    if (shm_pixels_ != nullptr) {
        shmdt(shm_pixels_);
    }
}

Status X11Desktop::connection_status() const {
    if (const int error = xcb_connection_has_error(connection_.get()); error != 0) {
        return Error{
            format_platform_error("X server connection lost", static_cast<std::uint32_t>(error))};
    }
    return {};
}

// Empties the whole queue, so many events become one answer. `screen_changed` is only ever set,
// never cleared, which lets acquire() pass the same flag twice.
Result<bool> X11Desktop::drain_events(bool& screen_changed) {
    bool damaged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
        // The top bit marks events sent by another client with SendEvent; without the mask they
        // would match no type.
        const std::uint8_t type = event->response_type & 0x7F;
        if (damage_ != 0 && type == damage_event_ + XCB_DAMAGE_NOTIFY) {
            damaged = true;
        } else if (randr_ && type == randr_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
            screen_changed = true;
        }
        std::free(event);
    }
    // xcb_poll_for_event returns null for an empty queue and for a broken connection alike; this
    // tells them apart.
    if (auto status = connection_status(); !status) {
        return status.error();
    }
    return damaged;
}

Result<AcquireOutcome> X11Desktop::acquire(int timeout_ms) {
    if (first_) {
        first_ = false;
        dirty_ = true;
        return AcquireOutcome::NewImage;
    }
    bool screen_changed = false;
    auto damaged = drain_events(screen_changed);
    if (!damaged) {
        return damaged.error();
    }
    // The queue is drained before waiting because xcb may already have read events off the socket,
    // and poll() would not wake for those.
    if (!*damaged && !screen_changed) {
        pollfd p{xcb_get_file_descriptor(connection_.get()), POLLIN, 0};
        // A negative timeout would make poll() wait forever, so it is raised to 0.
        const int ready = poll(&p, 1, std::max(timeout_ms, 0));
        if (ready < 0 && errno != EINTR) {
            return own_error("waiting for the X server failed");
        }
        // Also runs after a timeout or a signal (EINTR); a signal can therefore end the wait early
        // with NoChange.
        damaged = drain_events(screen_changed);
        if (!damaged) {
            return damaged.error();
        }
    }
    // Tested before damage: the new screen may no longer contain the rectangle, so reading it
    // could fail.
    if (screen_changed) {
        return AcquireOutcome::AccessLost;
    }
    // Without XDamage every wait ends with a fresh read at the deadline.
    if (*damaged || damage_ == 0) {
        dirty_ = true;
        return AcquireOutcome::NewImage;
    }
    // The wait timed out, or something other than a change woke it.
    return AcquireOutcome::NoChange;
}

Status X11Desktop::grab() {
    xcb_connection_t* c = connection_.get();
    // The region must be emptied before the read. Drawing between the two steps is then at worst
    // read twice; the other way round its notification would be lost and the image would stay old.
    if (damage_ != 0) {
        // Changes from here on raise a new notification.
        xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
    }
    xcb_generic_error_t* error = nullptr;
    const auto x = static_cast<std::int16_t>(monitor_.x);
    const auto y = static_cast<std::int16_t>(monitor_.y);
    // The protocol carries 16-bit sizes; the clipping in init() keeps width and height within the
    // screen's own 16-bit size.
    const auto w = static_cast<std::uint16_t>(monitor_.width);
    const auto h = static_cast<std::uint16_t>(monitor_.height);
    if (shm_segment_ != 0) {
        // The server writes the pixels at offset 0 of the segment before it replies, so they are
        // complete once the reply is here. The reply itself carries no pixels.
        Reply<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(c,
                                    xcb_shm_get_image(c, screen_->root, x, y, w, h, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, shm_segment_, 0),
                                    &error));
        if (!reply) {
            // A lost connection is reported as such, otherwise the refused request is named. The
            // error is freed only after its code has been copied.
            auto status = connection_status();
            Error failure = status ? request_error("ShmGetImage", error) : status.error();
            std::free(error);
            return failure;
        }
        return {};
    }
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, x, y, w, h, ~0u), &error));
    if (!reply) {
        auto status = connection_status();
        Error failure = status ? request_error("GetImage", error) : status.error();
        std::free(error);
        return failure;
    }
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    // Bounded by both sizes: a longer reply is cut, and a shorter one leaves the older bytes at
    // the end.
    std::memcpy(plain_pixels_.data(), xcb_get_image_data(reply.get()),
                std::min(length, plain_pixels_.size()));
    return {};
}

Result<ImageView> X11Desktop::image() {
    // The flag is cleared only after a successful read, so a failed one is tried again on the next
    // call. Calls with no new image in between return the same pixels without a transfer.
    if (dirty_) {
        if (auto status = grab(); !status) {
            return status.error();
        }
        dirty_ = false;
    }
    const std::uint8_t* pixels = shm_pixels_ != nullptr ? shm_pixels_ : plain_pixels_.data();
    // Rows have no padding because each pixel takes 4 bytes: a width of 1920 gives a stride of
    // 7680.
    return ImageView{pixels, std::size_t{monitor_.width} * 4};
}

}  // namespace glintora::x11
