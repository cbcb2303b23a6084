/*
 * Lets one process per folder hold a lock, and lets a later one pass it a short text over a Unix
 * socket in the same folder. The holder of the lock listens, and GLib's main loop accepts
 * connections and reads each until the sender closes its writing side. The server answers "ok" and
 * gives the text to the receiver, together with a callback that may send an outcome back on the
 * same connection. The lock must be taken before listening, since listening removes any socket
 * file found there. The sending side, hand_over_text(), blocks its thread within time limits.
 */
#include "linux/shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/os.h"
#include "base/os_error.h"
#include "base/unicode_text.h"
#include "base/utf8_text.h"

namespace glintora {
namespace {

constexpr const char* kLockName = "glintora.lock";
constexpr const char* kSocketName = "glintora.sock";
// A hand-over text is a word; anything longer is not ours.
constexpr std::size_t kMaxHandOverBytes = 4096;
// Both ends rely on this word: the server sends it first, and the sender cuts it off the front to
// find the outcome.
constexpr std::string_view kTakenReply = "ok";
constexpr guint kAcceptPauseMs = 100;

Error os_failure(const std::string& what, int code) {
    return Error{what + ": " + os_error_text(code)};
}

// Owns one descriptor and closes it when destroyed; -1 means it holds none. It can be moved but
// not copied, so no descriptor is closed twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    ~Fd() { reset(); }
    // Closes the held descriptor before taking the new one, which the connect loop in
    // hand_over_text() uses to start each attempt with a new socket.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    int get() const { return fd_; }
    // Gives the descriptor away without closing it; the caller has to close it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path needs room for its terminating zero. Linux has 108 bytes here, so 107 characters
    // fit and 108 are refused rather than cut short.
    if (text.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The open connection a reply goes back on; written once, from any thread.
class ReplyChannel {
  public:
    explicit ReplyChannel(int fd) : fd_(fd) {}
    void send(std::string_view text) {
        // The lock makes checking, sending and closing one step, so of two threads replying at
        // once only the first sends anything.
        std::lock_guard lock(mutex_);
        if (fd_.get() < 0) {
            return;
        }
        // A few hundred bytes fit the socket's buffer: no wait.
        (void)::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Closing tells the sender that the outcome is complete, as no length is sent with it.
        fd_.reset();
    }

  private:
    std::mutex mutex_;
    // If no reply is ever sent, the descriptor is closed with the last copy of the callback, and
    // the sender sees the end without an outcome.
    Fd fd_;
};

// Asks the kernel for the user of the process at the other end, so nothing the peer sends can
// influence it. If the query fails, the answer is no.
bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

}  // namespace

// Both sides must arrive at the same folder, or the second process would find neither lock nor
// socket. XDG_RUNTIME_DIR is used only if it is an absolute path to an existing directory owned by
// this user; otherwise the choice falls on the home folder.
Result<std::filesystem::path> instance_folder() {
    if (auto runtime = os::environment_path("XDG_RUNTIME_DIR")) {
        struct stat info {};
        if (runtime->is_absolute() && ::stat(runtime->c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode) && info.st_uid == getuid()) {
            return *runtime;
        }
    }
    // No runtime folder of our own: a private one in our own home, never a
    // shared folder where another user could make the name first. Named
    // after the machine, since a home may be shared by several.
    const auto home = os::home_folder();
    if (!home) {
        return Error{"Cannot find a folder for the instance lock: no runtime folder and no home"};
    }
    // One byte stays out of reach of gethostname(), which need not terminate a name it had to cut,
    // so the text always ends in a zero.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        std::strcpy(host, "localhost");
    }
    const auto parent = *home / ".cache" / "Glintora";
    const auto folder = parent / ("instance-" + std::string(host));
    std::error_code ignored;
    // An error here needs no report of its own: without the parent, the mkdir() below fails and
    // gives the reason.
    std::filesystem::create_directories(parent, ignored);
    // The mode is set on creation, so the folder is never open to others in between. One that
    // already exists goes on to the checks below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return os_failure("Cannot create " + folder.string(), errno);
    }
    struct stat info {};
    // lstat() looks at the name itself, so a symbolic link fails the directory test instead of
    // being followed.
    if (::lstat(folder.c_str(), &info) != 0) {
        return os_failure("Cannot use " + folder.string(), errno);
    }
    // The mask 077 covers all rights of group and others: mode 0700 leaves 0 and passes, 0755
    // leaves 055 and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        return Error{"Cannot use " + folder.string() + ": it is not a private folder of this user"};
    }
    return folder;
}

std::filesystem::path hand_over_socket_path(const std::filesystem::path& folder) {
    return folder / kSocketName;
}

// Has three outcomes: a lock, an empty optional when another process holds it, and an error when
// the file cannot be opened or locked. The file's existence means nothing, only the lock on it
// does, so a file left by an ended process is no obstacle.
Result<std::optional<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& folder) {
    const auto path = folder / kLockName;
    // The lock belongs to the open file, so close-on-exec keeps a program started from here from
    // inheriting it and holding it after this process ends.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        return os_failure("Cannot open " + path.string(), errno);
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::optional<InstanceLock>();
        }
        if (errno != EINTR) {
            return os_failure("Cannot lock " + path.string(), errno);
        }
    }
    // The descriptor moves into the InstanceLock; if `fd` kept it, its destructor would close it
    // and give up the lock on return.
    return std::optional<InstanceLock>(InstanceLock(fd.release()));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// A lock already held is given up before the other one is taken over. The source is left with -1,
// so its destructor closes nothing.
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
    }
}

// One accepted connection, read on the main loop until the sender is done.
struct Connection {
    Fd fd;
    std::string text;
    // Both are GLib source ids, with 0 for none. A callback that ends its own source sets its id
    // to 0, so that drop() does not remove it again.
    guint read_watch = 0;
    guint timeout = 0;
};

struct HandOverServer::Impl {
    Fd fd;
    std::filesystem::path path;
    Receiver receive;
    guint watch = 0;
    guint accept_pause = 0;  // set while accepting waits after an error
    // Keyed by descriptor number, which is unique as long as the entry holds the descriptor open.
    std::map<int, std::unique_ptr<Connection>> connections;

    // Removes the sources before erasing the entry, because erasing closes the descriptor and the
    // system may give its number to the next connection. An unknown number is ignored.
    void drop(int fd_number) {
        auto it = connections.find(fd_number);
        if (it == connections.end()) {
            return;
        }
        if (it->second->read_watch != 0) {
            g_source_remove(it->second->read_watch);
        }
        if (it->second->timeout != 0) {
            g_source_remove(it->second->timeout);
        }
        connections.erase(it);
    }
};

namespace {

// Names a connection by number instead of pointing at it, so a callback looks it up and notices
// when it is gone. Each source has its own copy, deleted along with the source.
struct ConnectionRef {
    HandOverServer::Impl* server;
    int fd;
};

// Ends a connection whose text is not complete two seconds after it was accepted. Arriving data
// does not extend the time.
gboolean on_timeout(gpointer data) {
    auto* ref = static_cast<ConnectionRef*>(data);
    if (auto it = ref->server->connections.find(ref->fd); it != ref->server->connections.end()) {
        it->second->timeout = 0;  // this source ends by returning REMOVE
    }
    ref->server->drop(ref->fd);
    return G_SOURCE_REMOVE;
}

gboolean on_data(gint fd, GIOCondition, gpointer data) {
    auto* ref = static_cast<ConnectionRef*>(data);
    HandOverServer::Impl* server = ref->server;
    auto it = server->connections.find(fd);
    if (it == server->connections.end()) {
        return G_SOURCE_REMOVE;
    }
    Connection& connection = *it->second;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            connection.text.append(buffer, static_cast<std::size_t>(got));
            // Exactly 4096 bytes are still accepted; one more drops the connection without the
            // "ok", which the sender takes as not handed over.
            if (connection.text.size() > kMaxHandOverBytes) {
                connection.read_watch = 0;
                server->drop(fd);
                return G_SOURCE_REMOVE;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Nothing more for now, but the sender has not finished: the text so far stays in the
        // connection until the next call.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return G_SOURCE_CONTINUE;
        }
        break;  // end of the text, or a broken connection
    }
    connection.read_watch = 0;
    std::string text = utf8_lossy(connection.text);
    // Answer once the text is taken, so the sender knows it arrived.
    (void)::send(fd, kTakenReply.data(), kTakenReply.size(), MSG_NOSIGNAL);
    // The connection stays open for the reply; closing it is the end of it.
    auto channel = std::make_shared<ReplyChannel>(connection.fd.release());
    // The descriptor now belongs to the channel, so this does not close it. It does remove the
    // timeout, so the receiver may take longer than two seconds to report. `connection` must not
    // be used after this.
    server->drop(fd);
    server->receive(std::move(text), [channel](std::string outcome) { channel->send(outcome); });
    return G_SOURCE_REMOVE;
}

gboolean on_connection(gint listening, GIOCondition, gpointer data);

// Starts watching the listening socket again after the pause set by on_connection(). At most one
// of `watch` and `accept_pause` is nonzero.
gboolean resume_accepting(gpointer data) {
    auto* server = static_cast<HandOverServer::Impl*>(data);
    server->accept_pause = 0;
    server->watch = g_unix_fd_add(server->fd.get(), G_IO_IN, on_connection, server);
    return G_SOURCE_REMOVE;
}

// Accepts until none are waiting, which works because the listening socket does not block: the
// last accept4() fails with EAGAIN and the watch stays.
gboolean on_connection(gint listening, GIOCondition, gpointer data) {
    auto* server = static_cast<HandOverServer::Impl*>(data);
    for (;;) {
        Fd fd(::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return G_SOURCE_CONTINUE;
            }
            // Out of descriptors or memory: the socket stays readable, so
            // wait a moment rather than spin on the main loop.
            server->watch = 0;
            server->accept_pause = g_timeout_add(kAcceptPauseMs, resume_accepting, server);
            return G_SOURCE_REMOVE;
        }
        if (!same_user(fd.get())) {
            continue;  // only this user's own programs may hand over
        }
        // Read before the move below, which leaves `fd` at -1.
        const int number = fd.get();
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        connection->read_watch = g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, number, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            on_data, new ConnectionRef{server, number},
            [](gpointer ref) { delete static_cast<ConnectionRef*>(ref); });
        connection->timeout = g_timeout_add_full(
            G_PRIORITY_DEFAULT, 2000, on_timeout, new ConnectionRef{server, number},
            [](gpointer ref) { delete static_cast<ConnectionRef*>(ref); });
        server->connections[number] = std::move(connection);
    }
}

}  // namespace

Result<std::unique_ptr<HandOverServer>> HandOverServer::listen(const std::filesystem::path& folder,
                                                               Receiver receive) {
    auto impl = std::make_unique<Impl>();
    impl->path = hand_over_socket_path(folder);
    impl->receive = std::move(receive);
    const auto address = socket_address(impl->path);
    if (!address) {
        return Error{"The path " + impl->path.string() + " is too long for a socket"};
    }
    impl->fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (impl->fd.get() < 0) {
        return os_failure("Cannot create a socket", errno);
    }
    // The lock is ours, so a socket file left here belongs to a process that ended.
    (void)::unlink(impl->path.c_str());
    // Makes bind() create the socket file without rights for group and others. The mask applies to
    // the whole process, so the old one is put back right after.
    const mode_t previous = ::umask(077);
    const int bound =
        ::bind(impl->fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    // Saved before later calls can overwrite errno.
    const int bind_error = errno;
    ::umask(previous);
    if (bound != 0) {
        return os_failure("Cannot listen on " + impl->path.string(), bind_error);
    }
    if (::listen(impl->fd.get(), 8) != 0) {
        return os_failure("Cannot listen on " + impl->path.string(), errno);
    }
    // The watch keeps a plain pointer to the Impl. It stays valid because only the unique_ptr
    // moves into the server, not the object.
    impl->watch = g_unix_fd_add(impl->fd.get(), G_IO_IN, on_connection, impl.get());
    return std::unique_ptr<HandOverServer>(new HandOverServer(std::move(impl)));
}

HandOverServer::HandOverServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Removes every source that points into the Impl before it is freed. A ReplyChannel already handed
// out has its own descriptor and can still send afterwards.
HandOverServer::~HandOverServer() {
    while (!impl_->connections.empty()) {
        impl_->drop(impl_->connections.begin()->first);
    }
    if (impl_->watch != 0) {
        g_source_remove(impl_->watch);
    }
    if (impl_->accept_pause != 0) {
        g_source_remove(impl_->accept_pause);
    }
    (void)::unlink(impl_->path.c_str());
}

HandOverAnswer hand_over_text(const std::filesystem::path& folder, std::string_view text,
                              bool wait_for_outcome, std::chrono::milliseconds outcome_wait) {
    const HandOverAnswer not_taken;
    const auto address = socket_address(hand_over_socket_path(folder));
    if (!address) {
        return not_taken;
    }
    // The running instance may still be starting: its socket comes up
    // shortly after it took the lock.
    Fd fd;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        // Each attempt uses a new socket, as the state of one whose connect() failed is not
        // something to build on.
        fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            return not_taken;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) ==
            0) {
            break;
        }
        // ENOENT means the socket file is not there yet, and ECONNREFUSED that nobody listens on
        // it. Both are tried again every 20 ms for about two seconds; other errors give up at
        // once.
        if ((errno != ENOENT && errno != ECONNREFUSED) ||
            std::chrono::steady_clock::now() > give_up) {
            return not_taken;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::size_t sent = 0;
    // A send may take only part of the text, so it goes on from what was sent. Closing the writing
    // side afterwards marks the end that on_data() waits for.
    while (sent < text.size()) {
        const ssize_t n = ::send(fd.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return not_taken;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd.get(), SHUT_WR);
    std::string reply;
    pollfd waiting{fd.get(), POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // One deadline of five seconds covers the whole wait, however many pieces the answer arrives
    // in.
    while (reply.size() < kTakenReply.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return not_taken;
        }
        char buffer[8];
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        // A read can bring more than the two bytes: "okdone" leaves "done", which becomes the
        // start of the outcome below.
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    if (!reply.starts_with(kTakenReply)) {
        return not_taken;
    }
    // From here on the text counts as taken. A timeout or an overlong report only leaves the
    // outcome empty.
    HandOverAnswer answer{true, std::nullopt};
    if (!wait_for_outcome) {
        return answer;
    }
    // The report follows once the work is done, and the connection closes.
    std::string outcome = reply.substr(kTakenReply.size());
    const auto outcome_deadline = std::chrono::steady_clock::now() + outcome_wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            outcome_deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return answer;  // no word in time
        }
        char buffer[512];
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        outcome.append(buffer, static_cast<std::size_t>(got));
        if (outcome.size() > kMaxHandOverBytes) {
            return answer;
        }
    }
    // A connection closed without a report leaves the outcome unset, not an empty string.
    if (!outcome.empty()) {
        answer.outcome = std::move(outcome);
    }
    return answer;
}

}  // namespace glintora
