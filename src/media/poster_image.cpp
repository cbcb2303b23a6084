/*
 * Reduces a decoded NV12 frame to a small RGB picture, and writes RGB or RGBA pixels as a PNG.
 * nv12_to_rgb_fitted takes its output size from fit_inside, averages the source box behind each
 * output pixel and converts the averages with yuv_to_rgb. Both PNG functions go through
 * encode_png_pixels, which filters the rows, compresses them with zlib_compress and wraps the
 * parts with put_chunk. The compressor knows only literals and repeats of the previous byte, so it
 * depends on the filter to turn flat areas into equal bytes.
 */
#include "media/poster_image.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace glintora {
namespace {

std::uint8_t clamp_byte(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// BT.709 limited range to full-range RGB, in 1/1024 steps.
void yuv_to_rgb(int y, int u, int v, std::uint8_t* out) {
    // Luma 16 gives 0, and 235 gives 219 * 1192 = 261048, which comes out as 255 after the shift.
    // The 512 added below is half a step, so the shift rounds to nearest.
    const int c = (y - 16) * 1192;  // 255 / 219
    const int d = u - 128;
    const int e = v - 128;
    out[0] = clamp_byte((c + 1836 * e + 512) >> 10);
    out[1] = clamp_byte((c - 218 * d - 546 * e + 512) >> 10);
    out[2] = clamp_byte((c + 2163 * d + 512) >> 10);
}

// The inversions at entry and exit cancel between calls, so passing one result as `crc` continues
// the sum over the next bytes. The table is built once, on first use.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (const std::uint8_t byte : bytes) {
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : bytes) {
        // Reducing after every byte keeps both sums under 65521, so each fits its 16-bit half.
        // Bytes 1 and 2 give a = 4 and b = 6, hence 0x00060004.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// Deflate's bit order: values least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            put((value >> i) & 1);
        }
    }
    void code(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            put((value >> i) & 1);
        }
    }
    // Pads a partial byte with zero bits. `put` calls this for full bytes, but the last partial
    // one goes out only when the writer's user calls it.
    void flush() {
        if (used_ > 0) {
            out_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }

  private:
    void put(std::uint32_t bit) {
        current_ = static_cast<std::uint8_t>(current_ | bit << used_);
        if (++used_ == 8) {
            flush();
        }
    }
    std::vector<std::uint8_t>& out_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

// The fixed Huffman code of a literal/length symbol.
void fixed_symbol(BitWriter& writer, int symbol) {
    // Each range has its own first code and width: the end-of-block symbol 256 gets seven zero
    // bits, and 285, the longest repeat, gets 0xC5 in eight.
    if (symbol < 144) {
        writer.code(0x30 + symbol, 8);
    } else if (symbol < 256) {
        writer.code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        writer.code(symbol - 256, 7);
    } else {
        writer.code(0xC0 + symbol - 280, 8);
    }
}

// Entry i belongs to symbol 257 + i and is the shortest length it covers; kLengthExtra says how
// many bits count up from there. The two tables must stay in step.
constexpr std::array<int, 29> kLengthBase{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// A repeat of the previous byte, `length` (3 to 258) times: distance 1.
void repeat_previous(BitWriter& writer, int length) {
    // Searches down from the longest base for the first not above `length`. Length 20 stops at
    // index 12 (base 19), so it is written as symbol 269 and the value 1 in two extra bits. A
    // length under 3 would run off the front of the table.
    int index = 28;
    while (kLengthBase[static_cast<std::size_t>(index)] > length) {
        --index;
    }
    fixed_symbol(writer, 257 + index);
    writer.bits(static_cast<std::uint32_t>(length - kLengthBase[static_cast<std::size_t>(index)]),
                kLengthExtra[static_cast<std::size_t>(index)]);
    writer.code(0, 5);  // distance code 0 = 1 byte back
}

// One fixed-Huffman deflate block of literals and runs, in a zlib wrapper.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out{0x78, 0x01};
    BitWriter writer(out);
    writer.bits(1, 1);  // the last block
    writer.bits(1, 2);  // fixed codes
    std::size_t i = 0;
    while (i < data.size()) {
        // The first byte has nothing before it and goes out as a literal. Later runs are matched
        // against the byte before them, so ten equal bytes become one literal and a repeat of
        // nine. Runs of one or two go out as literals, since a repeat is at least three long.
        if (i > 0) {
            std::size_t run = 0;
            while (run < 258 && i + run < data.size() && data[i + run] == data[i - 1]) {
                ++run;
            }
            if (run >= 3) {
                repeat_previous(writer, static_cast<int>(run));
                i += run;
                continue;
            }
        }
        fixed_symbol(writer, data[i]);
        ++i;
    }
    fixed_symbol(writer, 256);
    // The checksum starts on a byte boundary, so the last bits must be out first. It covers the
    // uncompressed data, high byte first.
    writer.flush();
    const std::uint32_t check = adler32(data);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(check >> shift));
    }
    return out;
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> shift)));
    }
}

void put_chunk(std::string& out, const char* type, std::span<const std::uint8_t> body) {
    // The length counts the body alone, while the checksum covers type and body. `type` needs four
    // characters; the body may be empty, as for IEND.
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    std::vector<std::uint8_t> checked(type, type + 4);
    checked.insert(checked.end(), body.begin(), body.end());
    out.append(checked.begin(), checked.end());
    put_u32(out, crc32(checked));
}

}  // namespace

void fit_inside(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                std::uint32_t max_height, std::uint32_t& out_width, std::uint32_t& out_height) {
    // The 1.0 prevents enlarging, and raising the divisors to 1 prevents division by zero.
    // 1920x1080 into 320x320 scales by 1/6 to 320x180; a side that rounds to 0 becomes 1.
    const double scale = std::min({1.0, static_cast<double>(max_width) / std::max(width, 1u),
                                   static_cast<double>(max_height) / std::max(height, 1u)});
    out_width = std::max(1u, static_cast<std::uint32_t>(std::lround(width * scale)));
    out_height = std::max(1u, static_cast<std::uint32_t>(std::lround(height * scale)));
}

Result<RgbImage> nv12_to_rgb_fitted(std::span<const std::uint8_t> nv12, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t max_width,
                                    std::uint32_t max_height) {
    const std::size_t w = width;
    const std::size_t h = height;
    const std::size_t chroma_h = (h + 1) / 2;
    if (w < 2 || h < 2) {
        return Error{"the decoded picture is too small"};
    }
    if (nv12.size() < w * h + chroma_h * w) {
        return Error{"the decoded picture is smaller than its size says"};
    }
    // Chroma rows are as wide as luma rows; an odd last column has no pair.
    const std::size_t chroma_pitch = w;
    // The size check above matters here: a width of 1 would make this wrap around.
    const std::size_t last_pair = w / 2 - 1;
    const std::uint8_t* luma = nv12.data();
    const std::uint8_t* chroma = nv12.data() + w * h;
    RgbImage image;
    fit_inside(width, height, max_width, max_height, image.width, image.height);
    image.pixels.resize(std::size_t{image.width} * image.height * 3);
    std::uint8_t* out = image.pixels.data();
    for (std::size_t oy = 0; oy < image.height; ++oy) {
        // Each box ends where the next begins, so every source row falls in one box: ten rows into
        // four give 0-1, 2-4, 5-6 and 7-9.
        const std::size_t y0 = oy * h / image.height;
        const std::size_t y1 = std::max(y0 + 1, (oy + 1) * h / image.height);
        for (std::size_t ox = 0; ox < image.width; ++ox, out += 3) {
            const std::size_t x0 = ox * w / image.width;
            const std::size_t x1 = std::max(x0 + 1, (ox + 1) * w / image.width);
            std::uint64_t y_sum = 0;
            for (std::size_t y = y0; y < y1; ++y) {
                for (std::size_t x = x0; x < x1; ++x) {
                    y_sum += luma[y * w + x];
                }
            }
            std::uint64_t u_sum = 0;
            std::uint64_t v_sum = 0;
            std::uint64_t chroma_count = 0;
            // The box is halved with its last row included: luma rows 2 to 4 read chroma rows 1
            // and 2. Clamping both column bounds to last_pair leaves at least one pair, so
            // chroma_count is never 0; at width 5, column 4 uses pair 1.
            for (std::size_t y = y0 / 2; y <= (y1 - 1) / 2; ++y) {
                for (std::size_t x = std::min(x0 / 2, last_pair);
                     x <= std::min((x1 - 1) / 2, last_pair); ++x) {
                    u_sum += chroma[y * chroma_pitch + 2 * x];
                    v_sum += chroma[y * chroma_pitch + 2 * x + 1];
                    ++chroma_count;
                }
            }
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            yuv_to_rgb(static_cast<int>(y_sum / count), static_cast<int>(u_sum / chroma_count),
                       static_cast<int>(v_sum / chroma_count), out);
        }
    }
    return image;
}

namespace {

// Rows are filtered against the row above ("sub" for the first), so flat
// areas become runs of zeros that the encoder codes as repeats.
std::string encode_png_pixels(std::uint32_t width, std::uint32_t height, std::size_t channels,
                              std::uint8_t color_type, std::span<const std::uint8_t> pixels) {
    const std::size_t stride = std::size_t{width} * channels;
    std::vector<std::uint8_t> filtered;
    filtered.reserve((stride + 1) * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels.data() + y * stride;
        if (y == 0) {
            filtered.push_back(1);  // "sub": each byte less the pixel to its left
            for (std::size_t i = 0; i < stride; ++i) {
                filtered.push_back(
                    static_cast<std::uint8_t>(row[i] - (i >= channels ? row[i - channels] : 0)));
            }
        } else {
            filtered.push_back(2);  // "up": each byte less the one above
            const std::uint8_t* above = row - stride;
            for (std::size_t i = 0; i < stride; ++i) {
                // The subtraction wraps modulo 256 (3 less 5 is stored as 254), and a decoder's
                // addition wraps it back. `above` is the unfiltered row, which the decoder has
                // rebuilt by then.
                filtered.push_back(static_cast<std::uint8_t>(row[i] - above[i]));
            }
        }
    }
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::vector<std::uint8_t> header;
    for (const std::uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    header.insert(header.end(), {8, color_type, 0, 0, 0});  // 8 bits a channel, no interlace
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", zlib_compress(filtered));
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace

std::string encode_png(const RgbImage& image) {
    // `image.pixels` must hold width * height * 3 bytes, as nv12_to_rgb_fitted makes it.
    return encode_png_pixels(image.width, image.height, 3, 2, image.pixels);
}

std::string encode_png_rgba(std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> rgba) {
    if (rgba.size() < std::size_t{width} * height * 4) {
        return {};
    }
    return encode_png_pixels(width, height, 4, 6, rgba);
}

}  // namespace glintora
