// The splitters and every stream-form function on arbitrary packets. The
// first byte picks the codec.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto codec = static_cast<glintora::VideoCodec>(data[0] % 3);
    const std::span<const std::uint8_t> packet(data + 1, size - 1);
    // Checks that a view stays within the packet, which excludes the codec byte. Empty views pass
    // wherever they point, since nothing can be read through them.
    auto inside = [&](std::span<const std::uint8_t> view) {
        if (!view.empty() && (view.data() < packet.data() ||
                              view.data() + view.size() > packet.data() + packet.size())) {
            std::abort();
        }
    };
    for (const auto unit : glintora::split_annexb(packet)) {
        inside(unit);
    }
    for (const auto& obu : glintora::split_obus(packet)) {
        inside(obu.whole);
        inside(obu.payload);
    }
    (void)glintora::is_keyframe(codec, packet);
    const bool has_sets = glintora::has_parameter_sets(codec, packet);
    const auto sets = glintora::extract_parameter_sets(codec, packet);
    // The quick test and the extraction must agree, or a caller relying on the first could find no
    // sets in the second.
    if (has_sets != sets.has_value()) {
        std::abort();
    }
    const std::uint8_t blob[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
    const auto inserted = glintora::insert_parameter_sets(codec, packet, blob);
    // The four-iterator form compares lengths too, so extra bytes at the end also count as a
    // change.
    if (sets && !std::equal(inserted.begin(), inserted.end(), packet.begin(), packet.end())) {
        std::abort();  // packets with parameter sets come back unchanged
    }
    (void)glintora::to_mp4_sample(codec, packet);
    // Feeds extracted sets to the record builder, so its input here has the form the extractor
    // produces rather than raw bytes.
    if (sets) {
        (void)glintora::build_config_record(codec, *sets);
    }
    return 0;
}
