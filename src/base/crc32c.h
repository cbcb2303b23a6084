// CRC-32C (Castagnoli, as in iSCSI, ext4 and SCTP): the check on the disk
// replay's records. x86 processors since 2008 compute it with one
// instruction per 8 bytes, so checking every byte a save streams costs
// little next to the copy itself.
#pragma once

#include <cstdint>
#include <span>

namespace glintora {

// The CRC of `bytes` continuing from `crc` (the CRC of what came before, 0
// at the start): crc32c(b, crc32c(a)) == crc32c(a + b).
std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// The same without the processor's instruction: what crc32c() uses on
// processors without it.
std::uint32_t crc32c_portable(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace glintora
