/*
 * Builds and parses ADTS frames, each a header carrying the total frame length followed by the AAC
 * payload. Writing puts the header in front of a copied payload; parsing hops from header to
 * header by that length and returns views into the caller's bytes, which must outlive them.
 */
#include "media/adts.h"

#include <cstring>

namespace glintora {

// The length counts the header too and has 13 bits spread over three bytes, so a payload may have
// at most 8184 bytes. For 200 bytes the length is 207: out[3] gets 0 in its low bits, out[4] gets
// 25 and the top of out[5] gets 7, as 25 * 8 + 7 = 207.
void write_adts_header(std::uint8_t* out, std::size_t payload_size) {
    const std::size_t length = payload_size + kAdtsHeaderSize;
    out[0] = 0xFF;
    out[1] = 0xF1;                                                    // MPEG-4, layer 0, no CRC
    out[2] = 0x4C;                                                    // AAC LC, 48 kHz
    out[3] = static_cast<std::uint8_t>(0x80 | ((length >> 11) & 3));  // 2 channels
    out[4] = static_cast<std::uint8_t>((length >> 3) & 0xFF);
    out[5] = static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F);
    out[6] = 0xFC;  // buffer fullness 0x7FF (variable rate), one raw data block
}

std::vector<std::uint8_t> adts_frame(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(kAdtsHeaderSize + payload.size());
    write_adts_header(frame.data(), payload.size());
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) {
        std::memcpy(frame.data() + kAdtsHeaderSize, payload.data(), payload.size());
    }
    return frame;
}

std::vector<std::span<const std::uint8_t>> adts_payloads(std::span<const std::uint8_t> data) {
    std::vector<std::span<const std::uint8_t>> payloads;
    std::size_t p = 0;
    while (data.size() - p >= kAdtsHeaderSize) {
        if (data[p] != 0xFF || data[p + 1] < 0xF0) {
            break;
        }
        const std::size_t length = (std::size_t{data[p + 3] & 3u} << 11) |
                                   (std::size_t{data[p + 4]} << 3) | (data[p + 5] >> 5);
        // A set low bit means no CRC; otherwise two CRC bytes lengthen the header to 9.
        const std::size_t header = (data[p + 1] & 1) ? 7 : 9;
        // A length of at least the header guarantees that p advances, and the upper bound keeps p
        // within data, so the subtraction in the loop condition cannot wrap.
        if (length < header || length > data.size() - p) {
            break;
        }
        payloads.push_back(data.subspan(p + header, length - header));
        p += length;
    }
    return payloads;
}

}  // namespace glintora
