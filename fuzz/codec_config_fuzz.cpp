// Configuration records and MP4 samples from an untrusted file. Input: codec
// byte, prepend byte, 16-bit record length, record, then the sample.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const auto codec = static_cast<glintora::VideoCodec>(data[0] % 3);
    const bool prepend = data[1] & 1;
    const std::span<const std::uint8_t> rest(data + 4, size - 4);
    const std::size_t record_size = std::min<std::size_t>((data[2] << 8) | data[3], rest.size());
    const auto record = rest.first(record_size);
    const auto sample = rest.subspan(record_size);

    const auto blob = glintora::config_to_parameter_sets(codec, record);
    (void)glintora::to_decoder_input(
        codec, sample, record,
        blob ? std::span<const std::uint8_t>(*blob) : std::span<const std::uint8_t>(), prepend);
    // The record builder reads parameter sets from the same untrusted bytes.
    (void)glintora::build_config_record(codec, rest);
    return 0;
}
