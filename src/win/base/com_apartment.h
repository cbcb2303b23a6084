// Puts the calling thread in COM's multithreaded apartment for as long as
// the guard lives. Every thread that uses COM or Media Foundation holds one
// itself instead of relying on another thread having created the apartment.
// Created and destroyed on the same thread.
#pragma once

#include <objbase.h>

namespace glintora::win {

class MtaGuard {
  public:
    MtaGuard() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~MtaGuard() {
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    MtaGuard(const MtaGuard&) = delete;
    MtaGuard& operator=(const MtaGuard&) = delete;

    // False on a thread already in a single-threaded apartment
    // (RPC_E_CHANGED_MODE): COM still works there, on that apartment's terms.
    bool entered() const { return SUCCEEDED(result_); }

  private:
    HRESULT result_;
};

}  // namespace glintora::win
