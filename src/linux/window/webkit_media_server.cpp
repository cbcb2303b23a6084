/*
 * Runs a small HTTP/1.1 server on the loopback address that hands clip media to the page. Starting
 * it binds a port the system picks, builds a base address holding a random secret and launches one
 * thread, whose poll loop does the socket work. A request goes from read_from through handle_head
 * to serve_clip_media, and its answer returns through the Inbox and take_answers to respond and
 * write_to. Once the loop runs, other threads write only to the inbox and the stopping flag.
 * Destroying the server joins the thread before its data goes.
 */
#include "linux/window/webkit_media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/ascii_text.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/thread_name.h"
#include "page/clip_protocol.h"
#include "page/http_request_head.h"

namespace glintora {
namespace {

using Clock = std::chrono::steady_clock;

// 128 random bits as hexadecimal; nothing when the system has no entropy.
std::optional<std::string> random_secret() {
    unsigned char bytes[16];
    // A short count is treated like an error, so a secret is never built from bytes that were not
    // filled in.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return std::nullopt;
    }
    std::string text;
    char pair[3];
    for (const unsigned char b : bytes) {
        // Two digits with a leading zero, so a byte of 10 gives "0a" and 16 bytes give exactly 32
        // characters; the third char in the buffer is for the terminating null.
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// A status without a case here keeps its number in the reply but goes out with the last phrase, so
// a new status needs its own case.
const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 421:
            return "Misdirected Request";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        default:
            return "Service Unavailable";
    }
}

// Answers from worker threads, handed to the server thread.
struct Inbox {
    // Guards answers only; wake is set before the server thread starts and does not change
    // afterwards.
    std::mutex lock;
    std::deque<std::pair<std::uint64_t, ProtocolResponse>> answers;
    int wake = -1;  // an eventfd

    // Runs when the last holder lets go. Each answer callback holds the inbox too, so a worker
    // that finishes after the server is gone still has an open eventfd to write to.
    ~Inbox() {
        if (wake >= 0) {
            ::close(wake);
        }
    }
    // The answer is queued before the signal, so the woken thread finds it, and the lock is
    // released first, so that thread need not wait for it.
    void post(std::uint64_t id, ProtocolResponse response) {
        {
            std::lock_guard guard(lock);
            answers.emplace_back(id, std::move(response));
        }
        signal();
    }
    // Adds one to the eventfd's counter. Several signals before the next read merge into one
    // wake-up, which is why take_answers empties the whole queue.
    void signal() const {
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }
};

// Moves from reading to waiting once a request is handed over, to writing when its answer arrives,
// then back to reading or closed. Refusals go straight from reading to writing. An fd of -1 marks
// a closed entry that stays in the list until it is swept out.
struct Connection {
    enum class State { reading, waiting, writing };
    int fd = -1;
    std::uint64_t id = 0;
    State state = State::reading;
    // Bytes received but not yet consumed; may already hold the start of the next request.
    std::string in;
    std::string out;
    std::size_t sent = 0;
    bool close_after = false;
    // Covers the head while reading and the lack of progress while writing; ignored while waiting,
    // since the time a worker takes is not the client's doing.
    Clock::time_point deadline;
};

}  // namespace

struct ClipMediaServer::Impl {
    // Held by reference, so the folder must outlive the server.
    const ClipsFolder& clips_folder;
    std::string page_origin;
    MediaServerLimits limits;
    std::string secret;
    std::string host;  // "127.0.0.1:{port}"
    std::string base_url;
    int port = 0;
    int listener = -1;
    // Shared with the answer callbacks, which may outlive this object.
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    std::atomic<bool> stopping{false};
    std::thread thread;
    // A list because the poll loop keeps pointers to its entries, and these stay valid while
    // others are added or removed.
    std::list<Connection> connections;  // oldest first
    // Ids are not reused, unlike descriptors, so a late answer cannot reach a newer connection
    // that got the same fd number.
    std::uint64_t next_id = 1;
    std::optional<Clock::time_point> accept_paused_until;

    Impl(const ClipsFolder& folder, std::string origin, MediaServerLimits l)
        : clips_folder(folder), page_origin(std::move(origin)), limits(l) {}

    // Runs after the thread has ended or if it never started. The loop exits only at its top,
    // after closed entries were swept out, so each entry left still has an open descriptor.
    ~Impl() {
        for (Connection& connection : connections) {
            ::close(connection.fd);
        }
        if (listener >= 0) {
            ::close(listener);
        }
    }

    void run();
    void accept_all(Clock::time_point now);
    void make_room();
    void read_from(Connection& connection, Clock::time_point now);
    void handle_head(Connection& connection, const HttpRequestHead& head, Clock::time_point now);
    void write_to(Connection& connection, Clock::time_point now);
    void take_answers(Clock::time_point now);
    void respond(Connection& connection, const ProtocolResponse& response, bool head_only,
                 std::optional<std::string_view> origin, Clock::time_point now);
    void refuse(Connection& connection, int status, std::string_view text, Clock::time_point now,
                std::optional<std::string_view> origin = std::nullopt);

    // The head of the request a connection's answer is being made for.
    struct Pending {
        bool head_only = false;
        // A copy, because the parsed head is gone by the time the answer arrives.
        std::optional<std::string> origin;
        bool keep_alive = false;
    };
    // Keyed by connection id. An entry stays until its answer arrives, even if the connection
    // closes in the meantime.
    std::vector<std::pair<std::uint64_t, Pending>> pending;
};

// Each pass rebuilds the poll set, sleeps until something happens or the nearest deadline, then
// handles answers, sockets, timeouts and new connections in that order.
void ClipMediaServer::Impl::run() {
    set_current_thread_name("media-server");
    std::vector<pollfd> polled;
    std::vector<Connection*> polled_connections;
    while (!stopping.load()) {
        const auto now = Clock::now();
        if (accept_paused_until && now >= *accept_paused_until) {
            accept_paused_until.reset();
        }
        polled.clear();
        polled_connections.clear();
        polled.push_back({inbox->wake, POLLIN, 0});
        // Stays in slot 1 even while accepting is paused, with no events asked for, so connection
        // i is found at slot i + 2.
        polled.push_back({listener, static_cast<short>(accept_paused_until ? 0 : POLLIN), 0});
        Clock::time_point next = now + std::chrono::seconds(60);
        if (accept_paused_until) {
            next = std::min(next, *accept_paused_until);
        }
        for (Connection& connection : connections) {
            short events = 0;
            if (connection.state == Connection::State::reading) {
                events = POLLIN;
            } else if (connection.state == Connection::State::writing) {
                events = POLLOUT;
            }
            // A waiting connection asks for no events, but poll still reports errors and hang-ups,
            // so a client that leaves early is noticed.
            polled.push_back({connection.fd, events, 0});
            polled_connections.push_back(&connection);
            if (connection.state != Connection::State::waiting) {
                next = std::min(next, connection.deadline);
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        // The cast drops fractions of a millisecond, so one is added to avoid waking just before
        // the deadline and spinning: 2.7 ms left becomes 2, then 3. An overdue deadline gives 1
        // ms.
        const int ready = ::poll(polled.data(), polled.size(),
                                 static_cast<int>(std::max<std::int64_t>(wait.count(), 0) + 1));
        // After an interrupted poll the revents are still the zeros set above, so the pass goes on
        // and only checks deadlines.
        if (ready < 0 && errno != EINTR) {
            std::this_thread::sleep_for(limits.accept_backoff);
            continue;
        }
        const auto after = Clock::now();
        if (polled[0].revents != 0) {
            // Reading resets the counter, without which poll would return at once. It must come
            // before the queue is taken: an answer posted in between then causes at most one spare
            // pass, while the other order could lose its wake-up.
            std::uint64_t count = 0;
            (void)!::read(inbox->wake, &count, sizeof count);
            take_answers(after);
        }
        for (std::size_t i = 0; i < polled_connections.size(); ++i) {
            Connection& connection = *polled_connections[i];
            const short revents = polled[i + 2].revents;
            // take_answers may just have closed this connection; its entry is still in the list,
            // so the pointer holds.
            if (connection.fd < 0 || revents == 0) {
                continue;
            }
            // A hang-up while reading is left to read_from, which first takes in what the client
            // sent before closing.
            if ((revents & (POLLERR | POLLNVAL)) != 0 ||
                ((revents & POLLHUP) != 0 && connection.state != Connection::State::reading)) {
                ::close(std::exchange(connection.fd, -1));
            } else if (connection.state == Connection::State::reading) {
                read_from(connection, after);
            } else if (connection.state == Connection::State::writing) {
                write_to(connection, after);
            }
        }
        // Expired heads, idle keep-alives and stalled readers go.
        for (Connection& connection : connections) {
            if (connection.fd >= 0 && connection.state != Connection::State::waiting &&
                after >= connection.deadline) {
                ::close(std::exchange(connection.fd, -1));
            }
        }
        // Only now are the pointers in polled_connections no longer needed, so entries can be
        // removed.
        connections.remove_if([](const Connection& c) { return c.fd < 0; });
        // Done last, when the sweep has freed places.
        if (polled[1].revents != 0) {
            accept_all(after);
        }
    }
}

// Idle keep-alive connections count as reading, so they can be dropped too. If every connection is
// waiting or writing, nothing changes and accept_all turns the newcomer away.
void ClipMediaServer::Impl::make_room() {
    // The oldest connection still waiting for a request gives way; one whose
    // answer is on its way keeps its place.
    for (Connection& connection : connections) {
        if (connection.fd >= 0 && connection.state == Connection::State::reading) {
            ::close(std::exchange(connection.fd, -1));
            connections.remove_if([](const Connection& c) { return c.fd < 0; });
            // The removal may have erased the entry the loop stands on, so the loop must not go
            // on.
            return;
        }
    }
}

void ClipMediaServer::Impl::accept_all(Clock::time_point now) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // A client that gave up before being accepted says nothing about the others in the
            // queue.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: try again shortly instead of
                // spinning, and never stop listening.
                accept_paused_until = now + limits.accept_backoff;
            }
            return;
        }
        if (connections.size() >= limits.max_connections) {
            make_room();
        }
        // Still full, because make_room found nothing it could close.
        if (connections.size() >= limits.max_connections) {
            ::close(fd);
            continue;
        }
        Connection connection;
        connection.fd = fd;
        connection.id = next_id++;
        // Counted from the accept and not renewed by read_from, so a client sending one byte at a
        // time still runs out of time.
        connection.deadline = now + limits.head_timeout;
        connections.push_back(std::move(connection));
    }
}

// Drains the socket, then parses everything gathered so far. An incomplete head stays in the
// buffer for the next call. May close the connection or start its answer.
void ClipMediaServer::Impl::read_from(Connection& connection, Clock::time_point now) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            connection.in.append(buffer, static_cast<std::size_t>(got));
            // Checked after each read, so a fast sender cannot keep the loop going: at most one
            // 4096-byte read goes past the limit.
            if (connection.in.size() > limits.max_head_bytes) {
                break;  // judged below: too large
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        ::close(std::exchange(connection.fd, -1));  // closed or broken
        return;
    }
    const HeadResult parsed = parse_request_head(connection.in, limits.max_head_bytes);
    switch (parsed.status) {
        case HeadParse::incomplete:
            return;
        case HeadParse::too_large:
            refuse(connection, 431, "request head too large", now);
            return;
        case HeadParse::malformed:
            refuse(connection, 400, "bad request", now);
            return;
        case HeadParse::complete:
            // Must come before handle_head, which can answer at once and reach write_to; that
            // parses what is left in the buffer and would otherwise meet the same request again.
            connection.in.erase(0, parsed.consumed);
            handle_head(connection, parsed.head, now);
            return;
    }
}

void ClipMediaServer::Impl::refuse(Connection& connection, int status, std::string_view text,
                                   Clock::time_point now, std::optional<std::string_view> origin) {
    // Set before respond, which writes the Connection header from it. Closing also discards
    // whatever the client sent behind the refused request.
    connection.close_after = true;
    respond(connection, text_response(status, text), false, origin, now);
}

void ClipMediaServer::Impl::handle_head(Connection& connection, const HttpRequestHead& head,
                                        Clock::time_point now) {
    // Only requests meant for this very address: another Host is a page
    // elsewhere reaching the port through a name that points here.
    const auto host_header = head.header("host");
    if (!host_header || !equals_ignoring_ascii_case(*host_header, host)) {
        refuse(connection, 421, "misdirected request", now);
        return;
    }
    // The page may read refusals too (its media element reports them).
    const auto origin = head.header("origin");
    if (head.has_body) {
        // Refused before a byte of it is read; the connection closes.
        refuse(connection, 413, "request bodies are not accepted", now, origin);
        return;
    }
    if (head.method != "GET" && head.method != "HEAD") {
        refuse(connection, 405, "method not allowed", now, origin);
        return;
    }
    const std::string_view target = head.target;
    // Index of the slash after the secret. With a 32-character secret this is 33: in
    // "/{secret}/a.mp3" the secret fills 1 to 32, and the path passed on starts at 33 as "/a.mp3".
    const std::size_t secret_end = 1 + secret.size();
    // The length test comes first and keeps the index in range. The comparison takes the same time
    // wherever the texts differ, so timing does not tell how much of the secret matched.
    if (target.size() <= secret_end || target[secret_end] != '/' ||
        !equal_in_constant_time(target.substr(1, secret.size()), secret)) {
        // Unlike the refusals above, a wrong path leaves the connection open if the client wants
        // to keep it.
        connection.close_after = !head.keep_alive;
        respond(connection, text_response(404, "not found"), head.method == "HEAD", origin, now);
        return;
    }
    ProtocolRequest request;
    request.path = std::string(target.substr(secret_end));
    request.headers = head.headers;
    Pending waiting;
    waiting.head_only = head.method == "HEAD";
    waiting.keep_alive = head.keep_alive;
    if (origin) {
        waiting.origin = std::string(*origin);
    }
    // Recorded before the request is handed over, so the entry and the state are in place however
    // soon the answer comes.
    pending.emplace_back(connection.id, std::move(waiting));
    connection.state = Connection::State::waiting;
    const std::uint64_t id = connection.id;
    // The callback carries only the inbox and the id, not the connection, which may be closed
    // before the answer is ready.
    serve_clip_media(
        std::move(request),
        [inbox = inbox, id](ProtocolResponse response) { inbox->post(id, std::move(response)); },
        clips_folder);
}

void ClipMediaServer::Impl::take_answers(Clock::time_point now) {
    std::deque<std::pair<std::uint64_t, ProtocolResponse>> answers;
    {
        std::lock_guard guard(inbox->lock);
        // Swapping keeps the lock for a moment only; sending happens without it, so workers can go
        // on posting.
        answers.swap(inbox->answers);
    }
    for (auto& [id, response] : answers) {
        Pending waiting;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->first == id) {
                // Moved out, not referenced, because respond can lead through write_to to
                // handle_head, which appends to pending and may move its entries.
                waiting = std::move(it->second);
                pending.erase(it);
                break;
            }
        }
        for (Connection& connection : connections) {
            // If the connection has closed meanwhile nothing matches, and the answer is dropped.
            if (connection.id == id && connection.fd >= 0 &&
                connection.state == Connection::State::waiting) {
                connection.close_after = !waiting.keep_alive;
                respond(connection, response, waiting.head_only, waiting.origin, now);
                break;
            }
        }
    }
}

// Builds the whole reply in memory and starts sending it. By the time it returns the connection
// may be closed or already on its next request, so callers must not rely on its state. close_after
// must be set beforehand.
void ClipMediaServer::Impl::respond(Connection& connection, const ProtocolResponse& response,
                                    bool head_only, std::optional<std::string_view> origin,
                                    Clock::time_point now) {
    const auto body = response.body();
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      reason_phrase(response.status) + "\r\n";
    for (const HttpHeader& header : response.headers) {
        // The length is taken from the actual body, and the origin header depends on this server's
        // own check.
        if (equals_ignoring_ascii_case(header.name, "Content-Length") ||
            equals_ignoring_ascii_case(header.name, "Access-Control-Allow-Origin")) {
            continue;  // written below
        }
        out += header.name + ": " + header.value + "\r\n";
    }
    // The page reads clip media through Web Audio from its own origin;
    // no other origin is let in.
    if (origin && *origin == page_origin) {
        out += "Access-Control-Allow-Origin: " + page_origin + "\r\n";
    }
    // The reply differs by origin, so a cache must not reuse one origin's reply for another.
    out += "Vary: Origin\r\n";
    // For a HEAD request this is still the size of the body that is left out below.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += connection.close_after ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (!head_only) {
        out.append(reinterpret_cast<const char*>(body.data()), body.size());
    }
    connection.out = std::move(out);
    connection.sent = 0;
    connection.state = Connection::State::writing;
    connection.deadline = now + limits.write_timeout;
    write_to(connection, now);
}

// Sends as much as the socket takes; when it is full, the state stays writing and the poll loop
// calls again once there is room.
void ClipMediaServer::Impl::write_to(Connection& connection, Clock::time_point now) {
    while (connection.sent < connection.out.size()) {
        // With MSG_NOSIGNAL a client that has gone gives an error here instead of a SIGPIPE, which
        // would by default end the process.
        const ssize_t n = ::send(connection.fd, connection.out.data() + connection.sent,
                                 connection.out.size() - connection.sent, MSG_NOSIGNAL);
        if (n > 0) {
            connection.sent += static_cast<std::size_t>(n);
            // Renewed with each bit of progress, so a long clip may take its time and only a
            // stalled reader is cut off.
            connection.deadline = now + limits.write_timeout;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        ::close(std::exchange(connection.fd, -1));
        return;
    }
    // Swapping with an empty string gives the memory back; clear() could keep a whole clip's worth
    // allocated on an idle connection.
    std::string().swap(connection.out);
    if (connection.close_after) {
        ::close(std::exchange(connection.fd, -1));
        return;
    }
    connection.state = Connection::State::reading;
    connection.deadline = now + limits.head_timeout;
    // These bytes have already left the socket, so poll would not report them; they have to be
    // parsed now.
    if (!connection.in.empty()) {
        // A request sent right behind the previous one.
        const HeadResult parsed = parse_request_head(connection.in, limits.max_head_bytes);
        if (parsed.status == HeadParse::complete) {
            connection.in.erase(0, parsed.consumed);
            handle_head(connection, parsed.head, now);
        } else if (parsed.status != HeadParse::incomplete) {
            refuse(connection, 400, "bad request", now);
        }
    }
}

// The socket listens before this returns, so the base address can be used at once. On an early
// return, Impl's destructor closes whatever was opened.
Result<std::unique_ptr<ClipMediaServer>> ClipMediaServer::start(const ClipsFolder& clips_folder,
                                                                std::string page_origin,
                                                                MediaServerLimits limits) {
    auto secret = random_secret();
    if (!secret) {
        return Error{"no random numbers for the media server"};
    }
    auto impl = std::make_unique<Impl>(clips_folder, std::move(page_origin), limits);
    impl->secret = std::move(*secret);
    impl->inbox->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->inbox->wake < 0) {
        return Error{"the media server cannot start: " + os_error_text(errno)};
    }
    impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname below reads back which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (impl->listener < 0 ||
        ::bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl->listener, 64) != 0 ||
        ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return Error{"the media server cannot listen: " + os_error_text(errno)};
    }
    impl->port = ntohs(address.sin_port);
    impl->host = "127.0.0.1:" + std::to_string(impl->port);
    impl->base_url = "http://" + impl->host + "/" + impl->secret + "/";
    // Logs the host only, which keeps the secret in base_url out of the log.
    log_line("clip media server listening on " + impl->host);
    // The Impl stays at this heap address when the unique_ptr is moved into the server, so the
    // thread can keep a plain pointer.
    Impl* running = impl.get();
    try {
        impl->thread = std::thread([running] { running->run(); });
    } catch (const std::exception& error) {
        return Error{std::string("the media server cannot start: ") + error.what()};
    }
    return std::unique_ptr<ClipMediaServer>(new ClipMediaServer(std::move(impl)));
}

ClipMediaServer::ClipMediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ClipMediaServer::~ClipMediaServer() {
    // The flag is set before the signal so the woken loop sees it; without the signal the thread
    // could sleep on for up to a minute.
    impl_->stopping.store(true);
    impl_->inbox->signal();
    if (impl_->thread.joinable()) {
        // The thread uses the Impl until it ends, so it must be joined before impl_ is destroyed.
        impl_->thread.join();
    }
}

// Ends with a slash, so a clip's path can be appended directly. Written before the thread starts
// and not changed after.
const std::string& ClipMediaServer::base_url() const {
    return impl_->base_url;
}

int ClipMediaServer::port() const {
    return impl_->port;
}

}  // namespace glintora
