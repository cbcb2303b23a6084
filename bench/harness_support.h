// Small helpers shared by the recorder harness programs (plain programs run
// by hand, not Google Benchmark): process memory figures, child processes
// with their resource use, and simple statistics.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace glintora::bench {

// A "Vm…:" line of /proc/self/status in kB (0 when absent).
inline std::uint64_t proc_status_kb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stoull(line.substr(key.size() + 1));
        }
    }
    return 0;
}

inline double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

inline double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct CpuUse {
    double user = 0;
    double sys = 0;
    double total() const { return user + sys; }
};

inline CpuUse cpu_use_of(const rusage& usage) {
    return {seconds_of(usage.ru_utime), seconds_of(usage.ru_stime)};
}

inline CpuUse own_cpu_use() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpu_use_of(usage);
}

// A finished child: its CPU time, wall time and peak resident size.
struct ChildRun {
    CpuUse cpu;
    double wall = 0;
    std::uint64_t max_rss_kb = 0;
    int exit_status = -1;
};

// Runs `argv` with `env` added to this process's environment, output to
// `log_path`, and waits for it with wait4 so its own resource use is read.
inline ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& log_path) {
    // Whatever is still buffered would otherwise be written twice.
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        for (const auto& e : env) {
            putenv(const_cast<char*>(e.c_str()));
        }
        if (std::freopen(log_path.c_str(), "a", stdout) == nullptr ||
            std::freopen(log_path.c_str(), "a", stderr) == nullptr) {
            _exit(126);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        throw std::runtime_error("wait4 failed");
    }
    ChildRun run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = cpu_use_of(usage);
    run.max_rss_kb = static_cast<std::uint64_t>(usage.ru_maxrss);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

inline double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace glintora::bench
