// The whole content of an open file, shared by the path and folder forms of
// read_whole_file.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace glintora {

// Reads the regular file behind `fd` (which it closes) up to `max_bytes`;
// anything that is not a regular file, or is longer, is an error.
Result<std::string> read_whole_descriptor(int fd, std::uint64_t max_bytes);

}  // namespace glintora
