// One output unit of an encoder or decoder, in output order.
#pragma once

#include <cstdint>
#include <vector>

namespace glintora {

struct EncodedOutput {
    std::vector<std::uint8_t> data;  // owned bytes, never empty
    std::int64_t pts = 0;            // sample time in hns; 0 when the sample carried none
    bool clean_point = false;        // the encoder marked a random-access point
};

}  // namespace glintora
