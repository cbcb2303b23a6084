// read_mp4 on arbitrary bytes: any result is fine, a crash or a read
// outside the input is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/demux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    glintora::MemorySource source(std::span<const std::uint8_t>(data, size));
    auto tracks = glintora::read_mp4(source);
    if (tracks) {
        // Every track's samples are in decode order.
        for (const auto& track : *tracks) {
            for (std::size_t i = 1; i < track.samples.size(); ++i) {
                if (track.samples[i].time !=
                    track.samples[i - 1].time + track.samples[i - 1].duration) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
