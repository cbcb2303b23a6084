// A byte sink over a DurableFile behind a 1 MiB buffer: few, large writes,
// and finish() puts the bytes on the device before anything is reported as
// saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "byte_sink.h"
#include "durable_file.h"

namespace glintora {

class DurableFileSink final : public ByteSink {
  public:
    static constexpr std::size_t kBufferSize = 1 << 20;
    // Writeback to the device is started every this many bytes, so the disk
    // works while the rest of the file is produced instead of all at the end.
    static constexpr std::uint64_t kWritebackStep = 8 << 20;

    explicit DurableFileSink(DurableFile file);
    DurableFileSink(const DurableFileSink&) = delete;
    DurableFileSink& operator=(const DurableFileSink&) = delete;

    Status write(std::span<const std::uint8_t> bytes) override;
    // Writes out the buffered bytes.
    Status flush();
    // Flushes, syncs the file to the device and closes it.
    Status finish();

  private:
    Status write_through(const std::uint8_t* data, std::size_t size);

    DurableFile file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;       // bytes handed to the file so far
    std::uint64_t writeback_to_ = 0;  // bytes whose writeback has been started
};

}  // namespace glintora
