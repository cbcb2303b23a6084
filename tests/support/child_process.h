// A child process started with an explicit argument list and environment,
// killed and reaped when the owner goes away. Linux only (test services).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace glintora::test {

class ChildProcess {
  public:
    ChildProcess() = default;
    // `keep_fd` stays open in the child (for example a pipe's write end);
    // every other descriptor above 2 is closed. Output goes to `log_path`
    // (or /dev/null when empty).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int keep_fd = -1, const std::string& log_path = {}) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        const std::string log = log_path.empty() ? "/dev/null" : log_path;
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int in = open("/dev/null", O_RDONLY);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            if (in >= 0) {
                dup2(in, 0);
            }
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != keep_fd) {
                    close(fd);
                }
            }
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = other.pid_;
            other.pid_ = -1;
        }
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // True while the child has not exited.
    bool running() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            record(status);
            return false;
        }
        return true;
    }

    // Waits up to `limit` for the child to end; its exit status (128 +
    // the signal when a signal ended it), or -1 when it still runs.
    int wait_for_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return exit_status_;
    }

    // SIGTERM, then SIGKILL after a second; reaps the child.
    void stop(int signal_number = SIGTERM) {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, signal_number);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    void record(int status) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int exit_status_ = -1;
};

}  // namespace glintora::test
