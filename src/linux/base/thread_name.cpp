#include "base/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace glintora {

void set_current_thread_name(const char* name) {
    // Linux keeps at most 15 characters.
    const std::string shortened(name, std::min<std::size_t>(std::strlen(name), 15));
    pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace glintora
