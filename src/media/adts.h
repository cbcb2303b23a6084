// ADTS framing of AAC-LC frames (48 kHz, stereo): the per-source audio
// files are nothing but these frames back to back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace glintora {

inline constexpr std::size_t kAdtsHeaderSize = 7;

// The 7-byte header (no CRC) followed by `payload`.
std::vector<std::uint8_t> adts_frame(std::span<const std::uint8_t> payload);

// Writes the 7-byte header for a payload of `payload_size` bytes.
void write_adts_header(std::uint8_t* out, std::size_t payload_size);

// The payloads of the frames in `data`, in order, up to the first malformed
// or truncated frame.
std::vector<std::span<const std::uint8_t>> adts_payloads(std::span<const std::uint8_t> data);

}  // namespace glintora
