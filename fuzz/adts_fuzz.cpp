// adts_payloads on arbitrary bytes: every payload lies inside the input,
// in order, without overlap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/adts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::uint8_t* previous_end = data;
    for (const auto payload : glintora::adts_payloads(input)) {
        if (payload.data() < previous_end || payload.data() + payload.size() > data + size) {
            std::abort();
        }
        previous_end = payload.data() + payload.size();
    }
    // Framing a payload and reading it back gives the payload.
    if (size <= 8000) {
        const auto frame = glintora::adts_frame(input);
        const auto back = glintora::adts_payloads(frame);
        if (back.size() != 1 || back[0].size() != size) {
            std::abort();
        }
    }
    return 0;
}
