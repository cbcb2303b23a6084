// glintora-tool mux: raw encoder streams (Annex B with access unit
// delimiters, or AV1 OBUs with temporal delimiters) and ADTS audio into an
// MP4 clip, through the same packet handling and writer as a saved clip.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "commands.h"
#include "media/adts.h"
#include "media/buffer.h"
#include "media/byte_sink.h"
#include "media/codec.h"
#include "media/mp4.h"

namespace glintora::tool {
namespace {

constexpr std::int64_t kHnsPerSecond = 10'000'000;
// Stated for each audio track as it stands, not measured from the input.
constexpr std::uint32_t kAudioBitrate = 192'000;

// The offset is added to the time of each packet from this file, in units of which kHnsPerSecond
// make a second.
struct AudioInput {
    std::string name;
    std::string file;
    std::int64_t offset_hns = 0;
};

// Zero, empty and nullopt mean "not given". That works because parse_options refuses a zero typed
// by the user, so its final check can treat zero as missing.
struct MuxOptions {
    std::optional<VideoCodec> codec;
    std::uint32_t fps = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string video;
    std::string output;
    std::vector<AudioInput> audio;
};

// A raw stream has no out-of-band sequence header.
class NoSequenceHeader final : public SequenceHeaderSource {
  public:
    std::vector<std::uint8_t> sequence_header() override { return {}; }
};

// from_chars skips no spaces, takes no leading plus and reports overflow. Together with the ptr
// check, the whole text has to be one number in range for T; a minus sign is accepted for signed
// types alone.
template <class T>
std::optional<T> parse_number(const std::string& text) {
    T value{};
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

Result<MuxOptions> parse_options(const Args& args) {
    MuxOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Options come strictly in pairs, so whatever follows a flag is its value, even if it
        // starts with a dash.
        if (i + 1 >= args.size()) {
            return Error{"missing value after " + flag};
        }
        const std::string& value = args[++i];
        // Checks the current value against 1 to max and writes to out only on success. It captures
        // flag and value by reference, so it belongs to this round of the loop.
        auto dimension = [&](std::uint32_t& out, std::uint32_t max) -> Status {
            const auto number = parse_number<std::uint32_t>(value);
            if (!number || *number == 0 || *number > max) {
                return Error{flag + " must be a whole number from 1 to " + std::to_string(max) +
                             ", not '" + value + "'"};
            }
            out = *number;
            return {};
        };
        // Starts as success. Only the numeric options assign it, and the test after the chain
        // returns their error in one place.
        Status status;
        if (flag == "--codec") {
            if (value == "h264") {
                options.codec = VideoCodec::H264;
            } else if (value == "hevc") {
                options.codec = VideoCodec::Hevc;
            } else if (value == "av1") {
                options.codec = VideoCodec::Av1;
            } else {
                return Error{"--codec must be h264, hevc or av1, not '" + value + "'"};
            }
        } else if (flag == "--fps") {
            status = dimension(options.fps, 1000);
        } else if (flag == "--width") {
            status = dimension(options.width, 65535);
        } else if (flag == "--height") {
            status = dimension(options.height, 65535);
        } else if (flag == "-i") {
            options.video = value;
        } else if (flag == "-o") {
            options.output = value;
        } else if (flag == "--audio") {
            const auto eq = value.find('=');
            // Refuses a missing "=", an empty name and an empty file. The split is at the first
            // "=", so "mic=a=b.aac" names the file "a=b.aac".
            if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
                return Error{"--audio expects NAME=FILE[@OFFSET_HNS], not '" + value + "'"};
            }
            AudioInput input{value.substr(0, eq), value.substr(eq + 1), 0};
            // A trailing @number is the offset; any other @ belongs to the file name.
            if (const auto at = input.file.rfind('@'); at != std::string::npos) {
                if (const auto offset = parse_number<std::int64_t>(input.file.substr(at + 1))) {
                    input.offset_hns = *offset;
                    input.file.resize(at);
                }
            }
            options.audio.push_back(std::move(input));
        } else {
            return Error{"unknown option " + flag};
        }
        if (!status) {
            return status.error();
        }
    }
    if (!options.codec || options.fps == 0 || options.width == 0 || options.height == 0 ||
        options.video.empty() || options.output.empty()) {
        return Error{"--codec, --fps, --width, --height, -i and -o are required"};
    }
    return options;
}

// The whole file, mapped: packets become slices of it, so nothing is
// copied until the clip is written.
Result<SharedBytes> read_whole_file(const std::string& name) {
    auto file = MappedFile::open(path_from_utf8(name));
    if (!file) {
        return Error{"cannot read " + name + ": " + file.message()};
    }
    // The mapping moves into shared ownership first and the bytes are taken from its final place.
    // Passing the owner along with them lets the mapping outlast this function.
    auto owner = std::make_shared<const MappedFile>(std::move(file).value());
    return SharedBytes::adopt(owner->bytes(), owner);
}

// Access units: from one delimiter to the next; anything before the first
// delimiter belongs to the first unit.
Result<std::vector<ByteView>> split_access_units(VideoCodec codec, ByteView stream,
                                                 const std::string& name) {
    std::vector<std::size_t> starts;
    if (codec == VideoCodec::Av1) {
        ObuScanner scanner(stream);
        std::size_t end = 0;
        while (auto obu = scanner.next()) {
            // The scanner's views point into stream, so subtracting the pointers gives the byte
            // offset.
            const auto at = static_cast<std::size_t>(obu->whole.data() - stream.data());
            if (obu->type == kObuTemporalDelimiter) {
                starts.push_back(at);
            }
            end = at + obu->whole.size();
        }
        // The scan can stop before the end of the stream. As end sits just behind the last OBU
        // read, any shortfall marks where reading failed.
        if (end != stream.size()) {
            return Error{name + ": malformed OBU at byte " + std::to_string(end)};
        }
    } else {
        AnnexbScanner scanner(stream);
        // The access unit delimiter's NAL unit type: 9 in H.264, 35 in HEVC.
        const int delimiter = codec == VideoCodec::H264 ? 9 : 35;
        while (auto unit = scanner.next()) {
            // An empty unit has no header byte to read a type from.
            if (unit->empty()) {
                continue;
            }
            const int type =
                codec == VideoCodec::H264 ? h264_unit_type(*unit) : hevc_unit_type(*unit);
            if (type == delimiter) {
                // The unit begins after its start code, so stepping back 3 bytes reaches 00 00 01,
                // and one more zero before it belongs to the 4-byte form. Data at 104 gives 101,
                // then 100 if that byte is zero.
                auto at = static_cast<std::size_t>(unit->data() - stream.data()) - 3;
                if (at > 0 && stream[at - 1] == 0) {
                    --at;  // the first byte of a 4-byte start code
                }
                starts.push_back(at);
            }
        }
    }
    if (starts.empty()) {
        return Error{name + " has no " +
                     (codec == VideoCodec::Av1 ? "temporal delimiters" : "access unit delimiters")};
    }
    // Each unit runs from one entry to the next, so the stream's size is added as the closing
    // entry. Delimiters at 6 and 500 in 900 bytes become 0, 500, 900: two units, 0 to 500 and 500
    // to 900.
    starts.front() = 0;
    starts.push_back(stream.size());
    std::vector<ByteView> units;
    units.reserve(starts.size() - 1);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        units.push_back(stream.subspan(starts[i], starts[i + 1] - starts[i]));
    }
    return units;
}

}  // namespace

int run_mux(const Args& args) {
    auto options = parse_options(args);
    if (!options) {
        // An option the command does not know is a usage error, as elsewhere.
        return options.message().starts_with("unknown option") ? refuse("mux", options.message())
                                                               : fail("mux", options.message());
    }
    const VideoCodec codec = *options->codec;
    const VideoFormat format{options->width, options->height, options->fps, codec};

    std::vector<Packet> video;
    {
        auto stream = read_whole_file(options->video);
        if (!stream) {
            return fail("mux", stream.message());
        }
        auto units = split_access_units(codec, stream->span(), options->video);
        if (!units) {
            return fail("mux", units.message());
        }
        ParamCache cache;
        NoSequenceHeader no_header;
        video.reserve(units->size());
        for (std::size_t i = 0; i < units->size(); ++i) {
            const auto pts = static_cast<std::int64_t>(i) * kHnsPerSecond / options->fps;
            const ByteView unit = (*units)[i];
            const SharedBytes slice =
                stream->slice(static_cast<std::size_t>(unit.data() - stream->data()), unit.size());
            video.push_back(
                prepare_video_packet(codec, slice, pts, false, cache, no_header).packet);
        }
    }

    std::vector<Mp4AudioTrack> tracks;
    for (const auto& input : options->audio) {
        auto bytes = read_whole_file(input.file);
        if (!bytes) {
            return fail("mux", bytes.message());
        }
        const auto payloads = adts_payloads(bytes->span());
        if (payloads.empty() && !bytes->empty()) {
            return fail("mux", input.file + " is not an ADTS stream");
        }
        Mp4AudioTrack track{input.name, {}, kAudioBitrate, 2};
        track.packets.reserve(payloads.size());
        for (std::size_t k = 0; k < payloads.size(); ++k) {
            const auto pts =
                input.offset_hns + static_cast<std::int64_t>(k) * 1024 * kHnsPerSecond / 48'000;
            const auto at = static_cast<std::size_t>(payloads[k].data() - bytes->data());
            track.packets.push_back({bytes->slice(at, payloads[k].size()), pts, true});
        }
        tracks.push_back(std::move(track));
    }

    auto sink = FileSink::create(path_from_utf8(options->output));
    if (!sink) {
        return fail("mux", "cannot write " + options->output + ": " + sink.message());
    }
    auto written = write_mp4(**sink, video, format, tracks);
    if (!written) {
        return fail("mux", written.message());
    }
    if (auto finished = (*sink)->finish(); !finished) {
        return fail("mux", finished.message());
    }
    return 0;
}

}  // namespace glintora::tool
