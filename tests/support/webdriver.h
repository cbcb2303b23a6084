// A small WebDriver client for the window tests: starts WebKitWebDriver
// against this process's inspector server and drives the window's web view
// through the W3C WebDriver protocol. The test's main thread keeps running
// the GTK main loop while each call waits for its answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/gtk_display.h"

namespace glintora::test {

// One HTTP/1.1 exchange with 127.0.0.1:port ("Connection: close").
inline std::string http_exchange(int port, const std::string& method, const std::string& path,
                                 const std::string& body) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return {};
    }
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return {};
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string response;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        response.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return response;
}

class WebDriver {
  public:
    WebDriver()
        : port_(free_local_port()),
          driver_({"WebKitWebDriver", "--port=" + std::to_string(port_),
                   "--target=127.0.0.1:" + std::to_string(GtkDisplay::get().inspector_port())},
                  {"PATH=/usr/bin:/bin"}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (http_exchange(port_, "GET", "/status", "").empty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("WebKitWebDriver did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~WebDriver() {
        if (!session_.empty()) {
            (void)call("DELETE", "", nlohmann::json());
        }
    }
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Starts a session on the window that is open now (it must allow
    // automation).
    void start_session() {
        const auto reply =
            raw_call("POST", "/session",
                     nlohmann::json{{"capabilities", {{"alwaysMatch", nlohmann::json::object()}}}});
        session_ = reply.value("/value/sessionId"_json_pointer, std::string());
        if (session_.empty()) {
            throw std::runtime_error("no WebDriver session: " + reply.dump());
        }
    }

    // A command of the session ("/url", "/execute/sync", ...): its "value".
    nlohmann::json call(const std::string& method, const std::string& command,
                        const nlohmann::json& body = nlohmann::json::object()) {
        return raw_call(method, "/session/" + session_ + command, body)["value"];
    }

    // Runs `script` (a function body) in the page and returns its value.
    nlohmann::json execute(const std::string& script,
                           nlohmann::json args = nlohmann::json::array()) {
        return call("POST", "/execute/sync", {{"script", script}, {"args", std::move(args)}});
    }
    // The same for a script that calls its last argument when done.
    nlohmann::json execute_async(const std::string& script,
                                 nlohmann::json args = nlohmann::json::array()) {
        return call("POST", "/execute/async", {{"script", script}, {"args", std::move(args)}});
    }

    // The element reference for a CSS selector (empty when absent).
    std::string find(const std::string& selector) {
        const auto value =
            call("POST", "/element", {{"using", "css selector"}, {"value", selector}});
        if (!value.is_object() || value.empty() || !value.begin()->is_string()) {
            return {};
        }
        return value.begin()->get<std::string>();
    }
    // A real click on the element (WebKit synthesises the pointer events).
    nlohmann::json click(const std::string& selector) {
        return call("POST", "/element/" + find(selector) + "/click");
    }
    std::string url() { return call("GET", "/url").get<std::string>(); }

  private:
    // Sends on a helper thread while this thread runs the main loop, which
    // serves the inspector connection that answers it.
    nlohmann::json raw_call(const std::string& method, const std::string& path,
                            const nlohmann::json& body) {
        const std::string text = body.is_null() ? std::string() : body.dump();
        auto answer = std::async(std::launch::async, [this, method, path, text] {
            return http_exchange(port_, method, path, text);
        });
        if (!pump_until(
                [&answer] {
                    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                },
                std::chrono::seconds(60))) {
            throw std::runtime_error("WebDriver did not answer " + method + " " + path);
        }
        const std::string response = answer.get();
        const auto start = response.find("\r\n\r\n");
        if (start == std::string::npos) {
            return nlohmann::json();
        }
        return nlohmann::json::parse(response.substr(start + 4), nullptr, false);
    }

    int port_;
    ChildProcess driver_;
    std::string session_;
};

}  // namespace glintora::test
