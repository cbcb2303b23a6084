// A Wayland proxy for the Wayland capture tests, between
// xdg-desktop-portal-wlr and the headless sway.
//
// xdg-desktop-portal-wlr 0.7.0 (Debian 12) refuses to start a screen cast
// unless the compositor's screencopy frames also announce a DMA-BUF format
// (its check compares the portal's D-Bus interface version where the
// screencopy protocol's was meant), and a compositor without a GPU
// (wlroots' pixman renderer) announces only shared memory. This proxy adds
// the missing `linux_dmabuf` event to each screencopy frame, naming the
// shared-memory format. Since the compositor offers no zwp_linux_dmabuf_v1,
// the portal still negotiates and fills shared-memory buffers: every frame
// is sway's own, copied through the real protocol.
//
// Usage: screencopy_proxy COMPOSITOR_SOCKET LISTEN_SOCKET
// Everything else passes through unchanged, descriptors included.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::uint32_t kDisplayId = 1;
constexpr std::uint16_t kDisplayGetRegistry = 1;
constexpr std::uint16_t kDisplayDeleteId = 1;
constexpr std::uint16_t kRegistryBind = 0;
constexpr std::uint16_t kManagerCaptureOutput = 0;
constexpr std::uint16_t kManagerCaptureOutputRegion = 1;
constexpr std::uint16_t kFrameBuffer = 0;
constexpr std::uint16_t kFrameLinuxDmabuf = 5;
constexpr std::uint16_t kFrameBufferDone = 6;
constexpr std::size_t kMaxDescriptors = 28;  // libwayland's own limit per message

struct FrameInfo {
    std::uint32_t fourcc = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_buffer = false;
    bool has_dmabuf = false;
};

// What one client's two directions share: the objects that matter.
struct Objects {
    std::mutex mutex;
    std::set<std::uint32_t> registries;
    std::set<std::uint32_t> managers;
    std::unordered_map<std::uint32_t, FrameInfo> frames;
};

std::uint32_t word(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

void put_word(std::vector<std::uint8_t>& out, std::uint32_t value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + 4);
}

// wl_shm's two formats with their own numbers; the rest are DRM fourccs.
std::uint32_t fourcc_of_shm(std::uint32_t format) {
    if (format == 0) {
        return 0x34325241;  // AR24
    }
    if (format == 1) {
        return 0x34325258;  // XR24
    }
    return format;
}

void watch_request(Objects& objects, std::uint32_t object, std::uint16_t opcode,
                   const std::uint8_t* args, std::size_t size) {
    std::lock_guard lock(objects.mutex);
    if (object == kDisplayId && opcode == kDisplayGetRegistry && size >= 4) {
        objects.registries.insert(word(args));
    } else if (objects.registries.count(object) != 0 && opcode == kRegistryBind && size >= 8) {
        // name, interface (length, bytes padded to 4), version, new id
        const std::uint32_t length = word(args + 4);
        const std::size_t padded = (std::size_t{length} + 3) & ~std::size_t{3};
        if (length == 0 || 8 + padded + 8 > size) {
            return;
        }
        const std::string interface(reinterpret_cast<const char*>(args + 8), length - 1);
        if (interface == "zwlr_screencopy_manager_v1") {
            objects.managers.insert(word(args + 8 + padded + 4));
        }
    } else if (objects.managers.count(object) != 0 &&
               (opcode == kManagerCaptureOutput || opcode == kManagerCaptureOutputRegion) &&
               size >= 4) {
        objects.frames[word(args)] = FrameInfo{};
    }
}

// Appends the event to `out`, preceded by the linux_dmabuf event sway left out.
void pass_event(Objects& objects, std::uint32_t object, std::uint16_t opcode,
                const std::uint8_t* message, std::size_t size, std::vector<std::uint8_t>& out) {
    const std::uint8_t* args = message + 8;
    std::lock_guard lock(objects.mutex);
    if (object == kDisplayId && opcode == kDisplayDeleteId && size >= 12) {
        const std::uint32_t id = word(args);
        objects.registries.erase(id);
        objects.managers.erase(id);
        objects.frames.erase(id);
    } else if (auto frame = objects.frames.find(object); frame != objects.frames.end()) {
        FrameInfo& info = frame->second;
        if (opcode == kFrameBuffer && size >= 8 + 16) {
            info =
                FrameInfo{fourcc_of_shm(word(args)), word(args + 4), word(args + 8), true, false};
        } else if (opcode == kFrameLinuxDmabuf) {
            info.has_dmabuf = true;
        } else if (opcode == kFrameBufferDone && info.has_buffer && !info.has_dmabuf) {
            put_word(out, object);
            put_word(out, (20u << 16) | kFrameLinuxDmabuf);
            put_word(out, info.fourcc);
            put_word(out, info.width);
            put_word(out, info.height);
            info.has_dmabuf = true;
        }
    }
    out.insert(out.end(), message, message + size);
}

bool send_all(int socket, const std::vector<std::uint8_t>& bytes, std::vector<int>& descriptors) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        iovec io{const_cast<std::uint8_t*>(bytes.data()) + sent, bytes.size() - sent};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
        const std::size_t count = std::min(descriptors.size(), kMaxDescriptors);
        if (count > 0) {
            header.msg_control = control;
            header.msg_controllen = CMSG_SPACE(sizeof(int) * count);
            cmsghdr* cmsg = CMSG_FIRSTHDR(&header);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(sizeof(int) * count);
            std::memcpy(CMSG_DATA(cmsg), descriptors.data(), sizeof(int) * count);
        }
        const ssize_t written = sendmsg(socket, &header, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            close(descriptors[i]);
        }
        descriptors.erase(descriptors.begin(), descriptors.begin() + static_cast<long>(count));
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

// Copies one direction of a connection, message by message.
void pump(int from, int to, bool events, std::shared_ptr<Objects> objects) {
    std::vector<std::uint8_t> pending;
    std::vector<int> descriptors;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        iovec io{chunk.data(), chunk.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 253)];
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t received = recvmsg(from, &header, MSG_CMSG_CLOEXEC);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            break;
        }
        for (cmsghdr* cmsg = CMSG_FIRSTHDR(&header); cmsg != nullptr;
             cmsg = CMSG_NXTHDR(&header, cmsg)) {
            if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
                const std::size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const auto* first = reinterpret_cast<const int*>(CMSG_DATA(cmsg));
                descriptors.insert(descriptors.end(), first, first + count);
            }
        }
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + received);

        std::vector<std::uint8_t> out;
        std::size_t at = 0;
        bool broken = false;
        while (pending.size() - at >= 8) {
            const std::uint32_t object = word(&pending[at]);
            const std::uint32_t size_opcode = word(&pending[at + 4]);
            const std::size_t size = size_opcode >> 16;
            const auto opcode = static_cast<std::uint16_t>(size_opcode & 0xffff);
            if (size < 8) {
                std::fprintf(stderr, "screencopy_proxy: broken message\n");
                broken = true;
                break;
            }
            if (pending.size() - at < size) {
                break;
            }
            if (events) {
                pass_event(*objects, object, opcode, &pending[at], size, out);
            } else {
                watch_request(*objects, object, opcode, &pending[at + 8], size - 8);
                out.insert(out.end(), &pending[at], &pending[at] + size);
            }
            at += size;
        }
        if (broken) {
            break;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
        // Descriptors go no later than the bytes of the message that uses
        // them; earlier is fine, libwayland queues them.
        if (!out.empty() && !send_all(to, out, descriptors)) {
            break;
        }
    }
    for (const int descriptor : descriptors) {
        close(descriptor);
    }
    // Ends the other direction too.
    shutdown(from, SHUT_RDWR);
    shutdown(to, SHUT_RDWR);
}

int unix_socket(const std::string& path, bool listen_there) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    if (listen_there) {
        unlink(path.c_str());
        if (bind(fd, generic, sizeof address) != 0 || listen(fd, 16) != 0) {
            close(fd);
            return -1;
        }
    } else if (connect(fd, generic, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: screencopy_proxy COMPOSITOR_SOCKET LISTEN_SOCKET\n");
        return 2;
    }
    const std::string compositor = argv[1];
    const int listener = unix_socket(argv[2], true);
    if (listener < 0) {
        std::perror("screencopy_proxy: listen");
        return 1;
    }
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("screencopy_proxy: accept");
            return 1;
        }
        const int server = unix_socket(compositor, false);
        if (server < 0) {
            std::perror("screencopy_proxy: connect");
            close(client);
            continue;
        }
        // Each connection lives until the process ends (the test stops it):
        // its sockets stay open so a thread never writes to a reused number.
        auto objects = std::make_shared<Objects>();
        std::thread(pump, client, server, false, objects).detach();
        std::thread(pump, server, client, true, objects).detach();
    }
}
