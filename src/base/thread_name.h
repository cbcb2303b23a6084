// Names the calling thread for debuggers and crash reports ("save",
// "video", ...). Implemented per platform; failures are ignored.
#pragma once

namespace glintora {

void set_current_thread_name(const char* name);

}  // namespace glintora
