// The process umask is one value shared by every thread. The PulseAudio
// client library sets it to 077 and back while it makes its runtime folder
// (inside pa_context_connect) and its cookie's folder (in the callbacks that
// set up a connection): two threads doing that at once can leave 077 in
// place for good, and a file another thread creates meanwhile gets mode
// 0600. Library calls that may change the umask hold this lock exclusively;
// our file and folder creation holds it shared, so it always sees the umask
// the user gave the program.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace glintora {

inline std::shared_mutex& umask_lock() {
    static std::shared_mutex lock;
    return lock;
}

// Held around a library call that may change the umask and put it back.
class [[nodiscard]] UmaskChangingCall {
  public:
    UmaskChangingCall() : lock_(umask_lock()) {}

  private:
    std::unique_lock<std::shared_mutex> lock_;
};

// Held around creating one file or folder.
class [[nodiscard]] FileCreation {
  public:
    FileCreation() : lock_(umask_lock()) {}

  private:
    std::shared_lock<std::shared_mutex> lock_;
};

}  // namespace glintora
