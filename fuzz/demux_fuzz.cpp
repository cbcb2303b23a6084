// read_mp4 on arbitrary bytes: any result is fine, a crash, a read outside
// the input or a sample outside it is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/demux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    glintora::MemorySource source(std::span<const std::uint8_t>(data, size));
    auto tracks = glintora::read_mp4(source);
    if (!tracks) {
        return 0;
    }
    for (const auto& track : *tracks) {
        // The compressor name comes from its 31-byte field alone (each byte
        // at most a three-byte replacement character).
        if (track.compressor.size() > 31 * 3) {
            std::abort();
        }
        for (std::size_t i = 0; i < track.samples.size(); ++i) {
            const auto& sample = track.samples[i];
            // Every sample lies wholly inside the input.
            if (sample.offset > size || sample.size > size - sample.offset) {
                std::abort();
            }
            // Samples are in decode order, without gaps.
            if (i > 0 && sample.time != track.samples[i - 1].time + track.samples[i - 1].duration) {
                std::abort();
            }
        }
    }
    (void)glintora::cut_short_warning(*tracks);
    return 0;
}
