// Attacks another local user, a web page or a hostile clips folder could
// try, each run against the real code and each shown to fail.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/os.h"
#include "linux/window/webkit_media_server.h"
#include "page/clip_protocol.h"
#include "page/page_commands.h"
#include "saving/sidecar.h"
#include "support/fake_app_services.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the permission
// bits with setuid, setgid and sticky, and drops the file type. If the call fails the test is
// marked failed and the result is 0, since info starts zeroed.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// ---- the settings folder and the log ----

// With no HOME the settings once lived under the shared temporary folder,
// where anyone may create names first: now the account's own home serves.
TEST(LocalAttacks, APreCreatedTemporarySettingsFolderIsNotUsed) {
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    ScopedEnv appdata("APPDATA", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    // The folder carries this user's id in its name and is opened to everyone below, with a config
    // file inside, so picking it up would show as a path under the temporary directory.
    const auto planted = tmp / ("glintora-" + std::to_string(::getuid()));
    std::filesystem::create_directories(planted / "Glintora");
    write_file(planted / "Glintora" / "config.toml", "output_dir = \"/tmp/attacker\"\n");
    ::chmod(planted.c_str(), 0777);
    const auto folder = settings_folder();
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_FALSE(folder.string().starts_with(tmp.path().string())) << folder;
    // Asked for while HOME is still unset, so the expected path also comes from the account and
    // not from the environment.
    const auto account_home = os::home_folder();
    ASSERT_TRUE(account_home);
    EXPECT_EQ(folder, *account_home / ".config" / "Glintora");
}

// A log made before the program by a script or by hand, under a loose
// umask, becomes the owner's alone when the program opens it.
TEST(LocalAttacks, AnExistingLogIsMadeOwnerOnly) {
    TempDir dir;
    write_file(dir / "glintora.log", "an earlier line\n");
    ::chmod((dir / "glintora.log").c_str(), 0644);
    open_log_in(dir.path());
    log_line("a line");
    close_log();
    EXPECT_EQ(mode_of(dir / "glintora.log"), 0600u);
    // Tightening the mode must not replace or truncate the file: the earlier line has to remain at
    // the start.
    EXPECT_TRUE(read_file(dir / "glintora.log").starts_with("an earlier line\n"));
}

// Only the target's content is checked. What becomes of the link, or whether the line is logged
// anywhere, is left open here.
TEST(LocalAttacks, ALogLinkNeverRedirectsTheLog) {
    TempDir dir;
    write_file(dir / "target", "someone else's file\n");
    std::filesystem::create_symlink(dir / "target", dir / "glintora.log");
    open_log_in(dir.path());
    log_line("this must not land in the target");
    close_log();
    EXPECT_EQ(read_file(dir / "target"), "someone else's file\n");
}

TEST(LocalAttacks, AHostileDeviceDescriptionCannotForgeLogLines) {
    TempDir dir;
    open_log_in(dir.path());
    log_line("audio 'x\n[1700000000] saved /forged' opened");
    // Carriage return, escape, U+0085 (bytes C2 85) and U+2028 (bytes E2 80 A8) can each break or
    // rewrite a line in some viewer. A hex escape in a literal runs on over hex digits, so the
    // letter after each one matters: "n" and "s" end it.
    log_line("audio 'y\r[1700000000] saved /forged\x1b[2K\xC2\x85next\xE2\x80\xA8sep' opened");
    close_log();
    const std::string log = read_file(dir / "glintora.log");
    // Two calls must give exactly two newlines; a third would mean that text from a device name
    // had started a line of its own.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_NE(log.find("audio 'x\\n[1700000000] saved /forged' opened\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\\r[1700000000] saved /forged\\x1b[2K\\u0085next\\u2028sep"),
              std::string::npos)
        << log;
}

// ---- links in the clips folder: delete and serve ----

class ClipsFolderLinks : public ::testing::Test {
  protected:
    // The outside folder has the same name as the clip's sidecar folder, so a link to its parent
    // in place of .glintora makes "Glintora 1/0.aac" resolve to the outside file.
    void SetUp() override {
        std::filesystem::create_directories(outside_ / "Glintora 1");
        write_file(outside_ / "Glintora 1" / "0.aac", "outside audio");
        write_file(outside_ / "secret.mp4", "outside clip");
        write_file(app_.clips() / "Glintora 1.mp4", "clip");
    }
    // Takes the newest message on the page as the reply, so it suits only commands that answer
    // before dispatch returns.
    std::string ask(std::string_view request) {
        dispatch(request, app_.state, app_.services);
        return app_.page.messages().back();
    }
    // Calls the protocol code directly, with no server between. The path is given percent-encoded,
    // as in a URL.
    ProtocolResponse serve(const std::string& path) {
        ProtocolRequest request;
        request.path = path;
        return answer_clip_request(request, app_.clips_folder);
    }

    test::FakeApp app_;
    // Must stay above outside_, which is initialised from it: members are initialised in the order
    // they are declared.
    TempDir outside_dir_;
    std::filesystem::path outside_ = outside_dir_.path();
};

TEST_F(ClipsFolderLinks, DeleteNeverRemovesWhatALinkPointsTo) {
    struct Case {
        const char* what;
        std::filesystem::path link;
    };
    const Case cases[] = {
        {".glintora is a link", app_.clips() / ".glintora"},
        {"the sidecar folder is a link", app_.clips() / ".glintora" / "Glintora 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, because the delete in the case before has removed it.
        write_file(app_.clips() / "Glintora 1.mp4", "clip");
        // remove_all deletes a link itself and does not follow it, so clearing away the first
        // case's link leaves the outside folder whole.
        std::filesystem::remove_all(app_.clips() / ".glintora");
        std::filesystem::create_directories(c.link.parent_path());
        // The link's target depends on its level: .glintora points to the outside folder, the
        // sidecar folder to "Glintora 1" within it. Either way the clip's sidecar path ends at the
        // same outside audio file.
        std::filesystem::create_directory_symlink(
            c.link.filename() == ".glintora" ? outside_ : outside_ / "Glintora 1", c.link);
        // The delete must still report success; a linked sidecar is no reason to refuse removing
        // the clip.
        EXPECT_NE(ask(R"({"id":1,"cmd":"deleteClip","name":"Glintora 1.mp4"})").find("\"ok\":true"),
                  std::string::npos);
        EXPECT_EQ(read_file(outside_ / "Glintora 1" / "0.aac"), "outside audio");
    }
    // The sidecar folder's link itself is gone, its target intact.
    EXPECT_FALSE(std::filesystem::is_symlink(app_.clips() / ".glintora" / "Glintora 1"));
}

// Tries a link at each level in turn: the file itself, the .glintora folder, and the sidecar
// folder inside a real .glintora. Each target exists, so a 404 comes from the link and not from an
// absent file.
TEST_F(ClipsFolderLinks, TheClipProtocolServesNoLink) {
    std::filesystem::create_symlink(outside_ / "secret.mp4", app_.clips() / "link.mp4");
    EXPECT_EQ(serve("/link.mp4").status, 404);
    std::filesystem::create_directory_symlink(outside_, app_.clips() / ".glintora");
    EXPECT_EQ(serve("/.glintora/Glintora%201/0.aac").status, 404);
    // Removes only the link, so that a real folder can take its place.
    std::filesystem::remove(app_.clips() / ".glintora");
    std::filesystem::create_directories(app_.clips() / ".glintora");
    std::filesystem::create_directory_symlink(outside_ / "Glintora 1",
                                              app_.clips() / ".glintora" / "Glintora 1");
    EXPECT_EQ(serve("/.glintora/Glintora%201/0.aac").status, 404);
    // A plain file is still served, and so is a name with a colon.
    write_file(app_.clips() / "a: b.mp4", "colon");
    EXPECT_EQ(serve("/Glintora%201.mp4").status, 200);
    EXPECT_EQ(serve("/a%3A%20b.mp4").status, 200);
    EXPECT_NE(ask(R"({"id":1,"cmd":"deleteClip","name":"a: b.mp4"})").find("\"ok\":true"),
              std::string::npos);
}

TEST_F(ClipsFolderLinks, AHugeSourcesJsonIsNotRead) {
    std::filesystem::create_directories(app_.clips() / ".glintora" / "Glintora 1");
    {
        // The enclosing block closes the stream, so the whole file is on disk before the command
        // reads its size.
        std::ofstream out(app_.clips() / ".glintora" / "Glintora 1" / "sources.json");
        out << "{\"version\":1,\"sources\":[";
        const std::string entry = R"({"name":"a","file":"0.aac","offset_hns":0},)";
        // An entry is 43 bytes, which gives 465116 of them, about 20 MB. The last entry is written
        // separately without a comma, so the JSON is well formed and only its size can be the
        // reason to refuse it.
        for (std::size_t i = 0; i < 20'000'000 / entry.size(); ++i) {
            out << entry;
        }
        out << R"({"name":"a","file":"0.aac","offset_hns":0}]})";
    }
    const auto start = std::chrono::steady_clock::now();
    // Refusal looks like a clip without separate sources: still ok, with an empty list.
    EXPECT_EQ(ask(R"({"id":1,"cmd":"clipAudio","name":"Glintora 1.mp4"})"),
              R"({"data":{"sources":[]},"id":1,"ok":true,"type":"reply"})");
    // Refused by its size, not parsed: far below the seconds a parse takes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// ---- the loopback media server ----

struct HttpReply {
    // The status line and headers up to the blank line, without the line break that ends the last
    // header. A search for a header followed by a line break therefore misses it if it comes last.
    std::string head;
    std::string body;
    // Also true when no connection could be made at all.
    bool closed = false;
};

// Returns a connected descriptor, which the caller must close, or -1 with nothing left open.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the connection closes or `timeout` passes without data.
std::string read_some(int fd, std::chrono::milliseconds timeout, bool* closed = nullptr) {
    std::string got;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        // The timeout starts afresh after every piece of data, so it limits silence and not the
        // total time. On a timeout or a poll error the data so far is returned and closed is left
        // as it was.
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) {
            return got;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly end and a negative value an error such as a reset; both count as
        // closed.
        if (n <= 0) {
            if (closed != nullptr) {
                *closed = true;
            }
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

HttpReply ask_server(int port, const std::string& request) {
    HttpReply reply;
    const int fd = connect_to(port);
    if (fd < 0) {
        reply.closed = true;
        return reply;
    }
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // If the server keeps the connection open, this returns only after two seconds of silence.
    // MSG_NOSIGNAL above keeps a send to an already closed connection from killing the test with
    // SIGPIPE.
    const std::string all = read_some(fd, std::chrono::milliseconds(2000), &reply.closed);
    ::close(fd);
    const auto end = all.find("\r\n\r\n");
    // Without a blank line, end is npos: substr then gives everything as the head, and the body
    // stays empty.
    reply.head = all.substr(0, end);
    reply.body = end == std::string::npos ? std::string() : all.substr(end + 4);
    return reply;
}

class MediaServerAttacks : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_.set(dir_.path());
        // This name holds a literal percent sign. %41 is the code for "A", so decoding the name
        // once more would lead to the other file; the differing contents show which one was
        // opened.
        write_file(dir_ / "a%41.mp4", "the clip asked for");
        write_file(dir_ / "aA.mp4", "another clip");
        auto server = ClipMediaServer::start(folder_, "app://localhost", limits_);
        ASSERT_TRUE(server) << server.message();
        server_ = std::move(*server);
        port_ = server_->port();
        const std::string base = server_->base_url();
        prefix_ = base.substr(base.find('/', 7));  // "/{secret}/"
    }

    // The path goes in as it is, so callers encode it themselves. Each line in extra must end with
    // its own line break, since only the blank line is added after it.
    std::string get(const std::string& path, const std::string& extra = "") const {
        return "GET " + prefix_ + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\n" + extra + "\r\n";
    }

    TempDir dir_;
    ClipsFolder folder_;
    // The server is declared after the folder, the directory and these limits, so it is destroyed
    // before them. The times are short so that the tests can wait them out.
    MediaServerLimits limits_{.max_connections = 32,
                              .max_head_bytes = 16 * 1024,
                              .head_timeout = std::chrono::milliseconds(500),
                              .write_timeout = std::chrono::milliseconds(2000),
                              .accept_backoff = std::chrono::milliseconds(50)};
    std::unique_ptr<ClipMediaServer> server_;
    int port_ = 0;
    std::string prefix_;
};

TEST_F(MediaServerAttacks, RequestsFromElsewhereAreRefused) {
    struct Case {
        const char* what;
        std::string request;
        const char* status_line;
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    // Each row after the first gets one thing wrong in an otherwise valid request, so the status
    // shows which check answered. The wrong secret has the length of the prefix less its two
    // slashes, and 20,000 filler bytes exceed the head limit of 16,384.
    const Case cases[] = {
        {"a good request", get("a%2541.mp4"), "HTTP/1.1 200 OK"},
        {"another Host (DNS rebinding)",
         "GET " + prefix_ + "aA.mp4 HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) +
             "\r\n\r\n",
         "HTTP/1.1 421 "},
        {"no Host", "GET " + prefix_ + "aA.mp4 HTTP/1.1\r\n\r\n", "HTTP/1.1 421 "},
        {"a wrong secret of the same length",
         "GET /" + std::string(prefix_.size() - 2, '0') + "/aA.mp4 HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 404 "},
        {"a POST", "POST " + prefix_ + "aA.mp4 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 405 "},
        {"a head beyond the limit",
         "GET " + prefix_ + "aA.mp4 HTTP/1.1\r\n" + host + "X: " + std::string(20'000, 'x') +
             "\r\n\r\n",
         "HTTP/1.1 431 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply reply = ask_server(port_, c.request);
        EXPECT_TRUE(reply.head.starts_with(c.status_line)) << reply.head;
        EXPECT_EQ(reply.head.find("Server:"), std::string::npos) << reply.head;
        // None of these requests sends an Origin, so even the good one must come back without the
        // CORS header.
        EXPECT_EQ(reply.head.find("Access-Control-Allow-Origin"), std::string::npos) << reply.head;
    }
}

// "a%2541.mp4" is decoded once, to "a%41.mp4", the name export and delete
// act on; never twice, to "aA.mp4".
TEST_F(MediaServerAttacks, ANameIsDecodedExactlyOnce) {
    const HttpReply reply = ask_server(port_, get("a%2541.mp4"));
    EXPECT_EQ(reply.body, "the clip asked for");
}

TEST_F(MediaServerAttacks, CorsHeadersGoOnlyToTheWebViewsOrigin) {
    const HttpReply page = ask_server(port_, get("aA.mp4", "Origin: app://localhost\r\n"));
    EXPECT_NE(page.head.find("\r\nAccess-Control-Allow-Origin: app://localhost\r\n"),
              std::string::npos)
        << page.head;
    // A foreign origin still gets its 200. It is the absent header that makes a browser keep the
    // reply from that page's scripts.
    const HttpReply other = ask_server(port_, get("aA.mp4", "Origin: http://evil.example\r\n"));
    EXPECT_TRUE(other.head.starts_with("HTTP/1.1 200 ")) << other.head;
    EXPECT_EQ(other.head.find("Access-Control-Allow-Origin"), std::string::npos) << other.head;
}

TEST_F(MediaServerAttacks, ALargePostIsRefusedBeforeItsBodyIsRead) {
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    // With this length announced the answer is 413, whereas the POST without a length in the
    // earlier test gets 405.
    const std::string head = "POST " + prefix_ +
                             "aA.mp4 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                             "\r\nContent-Length: 268435456\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    // The answer comes with not one byte of the 256 MiB sent, and the
    // connection closes: nothing is held for the body.
    bool closed = false;
    const std::string reply = read_some(fd, std::chrono::milliseconds(2000), &closed);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
    EXPECT_TRUE(closed);
    ::close(fd);
}

// Raises this process's descriptor limit for the many client ends.
bool room_for_descriptors(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    // Raises only the soft limit, and only when the hard limit leaves room, which needs no
    // privileges.
    if (limit.rlim_cur < wanted && limit.rlim_max >= wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Reads the limit back, so a setrlimit that failed shows up as false.
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

// The count includes the descriptor that the listing itself holds open. Counts taken before and
// after both contain it, so it cancels out in a comparison.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

TEST_F(MediaServerAttacks, AThousandIdleConnectionsNeitherExhaustNorBlockIt) {
    if (!room_for_descriptors(4096)) {
        GTEST_SKIP() << "no room for 1000 client descriptors";
    }
    // The server runs in this same process, so the count covers its accepted connections as well
    // as the client ends.
    const std::size_t before = open_descriptors();
    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Half a head from some, nothing from the rest.
    for (std::size_t i = 0; i < idle.size(); i += 2) {
        (void)!::send(idle[i], "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL);
    }
    // A real request still gets through, and the server holds no more than
    // its cap of accepted connections (ours: the 1000 client ends).
    const HttpReply reply = ask_server(port_, get("aA.mp4"));
    EXPECT_EQ(reply.body, "another clip") << reply.head;
    // At most 1000 client ends, 32 accepted connections and 2 to spare above the starting count.
    // Connections beyond the cap can wait in the kernel's queue, where they cost the server no
    // descriptor.
    EXPECT_LE(open_descriptors(), before + idle.size() + limits_.max_connections + 2);
    // Idle and half-sent heads are dropped at their deadline.
    std::this_thread::sleep_for(limits_.head_timeout * 3);
    for (const int fd : idle) {
        ::close(fd);
    }
    EXPECT_EQ(ask_server(port_, get("aA.mp4")).body, "another clip");
}

TEST_F(MediaServerAttacks, ItAcceptsAgainAfterRunningOutOfDescriptors) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // One free descriptor number (the lowest), taken by the client: the
    // server's accept fails (EMFILE) while the connection waits.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit tight = saved;
    // The limit is one above the highest number allowed, so this leaves lowest_free as the only
    // number that can still be handed out.
    tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Succeeds although the server cannot accept yet, because the kernel completes the handshake
    // for a listening socket by itself.
    const int fd = connect_to(port_);
    // Six times the 50 ms accept backoff, so the server has time to fail and try again while no
    // descriptor is free.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Restored before fd is checked, so that a failed connect does not leave the later tests with
    // the tight limit.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_GE(fd, 0);
    const std::string request = get("aA.mp4");
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The connection that waited through the shortage must itself be answered; the new request
    // below then shows that accepting goes on.
    EXPECT_NE(read_some(fd, std::chrono::milliseconds(2000)).find("another clip"),
              std::string::npos);
    ::close(fd);
    EXPECT_EQ(ask_server(port_, get("aA.mp4")).body, "another clip");
}

}  // namespace
}  // namespace glintora
