// Clips for the export tests, made the way the recorder makes them: a
// moving picture through one of our encoders into the replay buffer, two
// audio sources (a sweep from the start, a pulsing tone from about 1 s)
// through our AAC encoder, the mix beside them, saved with write_clip so
// the clip has its separate tracks and its per-source sidecar.
#pragma once

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio/aac_block_encoder.h"
#include "capture/audio/aac_encoder.h"
#include "linux/capture/encoders.h"
#include "linux/nv12_pattern.h"
#include "media/buffer.h"
#include "saving/save.h"
#include "support/temp_dir.h"

namespace glintora::test {

inline constexpr std::uint32_t kClipWidth = 640;
inline constexpr std::uint32_t kClipHeight = 360;
inline constexpr std::uint32_t kClipFps = 30;
inline constexpr int kClipFrames = 180;  // 6 s, keyframes at 0, 2 and 4 s
// The second source starts with AAC block 47 (1.0027 s).
inline constexpr std::int64_t kMicFirstFrame = 47 * 1024;

inline float game_sound(std::int64_t frame) {
    const double t = static_cast<double>(frame) / 48'000.0;
    // A sweep from 300 Hz rising 200 Hz per second: no two moments alike.
    return static_cast<float>(0.3 * std::sin(2 * M_PI * (300.0 * t + 100.0 * t * t)));
}

inline float mic_sound(std::int64_t frame) {
    const double t = static_cast<double>(frame) / 48'000.0;
    return static_cast<float>(0.3 * std::sin(2 * M_PI * 1000.0 * t) *
                              (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t)));
}

inline std::string encoder_for(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::Hevc:
            return "libx265";
        case VideoCodec::Av1:
            return "libsvtav1";
        case VideoCodec::H264:
            break;
    }
    return "libx264";
}

// The two sources' sound, sample by sample (from 48 kHz frame 0).
struct ClipSounds {
    float (*game)(std::int64_t frame) = game_sound;
    float (*mic)(std::int64_t frame) = mic_sound;
};

// Records and saves one clip into `folder`; the error says what is missing.
inline Result<std::filesystem::path> record_clip(const std::filesystem::path& folder,
                                                 VideoCodec codec, const ClipSounds& sounds = {}) {
    auto encoder =
        open_video_encoder(encoder_for(codec), {codec, kClipWidth, kClipHeight, kClipFps, 2000});
    if (!encoder) {
        return Error{encoder_for(codec) + ": " + encoder.message()};
    }
    auto buffer = ReplayBuffer::create(300, {"Game", "Mic"});
    buffer->set_format({kClipWidth, kClipHeight, kClipFps, codec});
    ParamCache cache;
    std::vector<SamplePtr> pending;
    const std::int64_t interval = 10'000'000 / kClipFps;
    for (int i = 0; i < kClipFrames; ++i) {
        MemorySample frame(
            moving_nv12_frame(kClipWidth, kClipHeight, static_cast<std::uint32_t>(i)));
        frame.set_time(i * interval);
        frame.set_duration(interval);
        auto taken = encoder->runner().submit(frame, pending);
        if (!taken || !*taken) {
            return Error{"the encoder refused a frame"};
        }
        auto outputs = TransformRunner::collect(pending);
        if (!outputs) {
            return outputs.error();
        }
        buffer->ingest_video(codec, *outputs, cache, *encoder);
    }
    if (auto drained = encoder->runner().drain(pending); !drained) {
        return drained.error();
    }
    auto rest = TransformRunner::collect(pending);
    if (!rest) {
        return rest.error();
    }
    buffer->ingest_video(codec, *rest, cache, *encoder);

    // Mix, Game, Mic: each through its own encoder, block by block.
    std::vector<AacEncoder> encoders;
    for (int t = 0; t < 3; ++t) {
        auto aac = make_aac_encoder(create_aac_block_encoder, 192);
        if (!aac) {
            return aac.error();
        }
        encoders.push_back(std::move(aac).value());
    }
    const std::int64_t total = kClipFrames * 48'000LL / kClipFps;
    std::array<float, 2 * kAacBlockFrames> block{};
    for (std::int64_t position = 0; position < total; position += kAacBlockFrames) {
        for (int t = 0; t < 3; ++t) {
            if (t == 2 && position < kMicFirstFrame) {
                continue;  // the mic is not there yet
            }
            for (std::size_t k = 0; k < kAacBlockFrames; ++k) {
                const std::int64_t frame = position + static_cast<std::int64_t>(k);
                const float game = sounds.game(frame);
                const float mic = frame >= kMicFirstFrame ? sounds.mic(frame) : 0.0f;
                const float value = t == 0 ? game + mic : t == 1 ? game : mic;
                block[2 * k] = value;
                block[2 * k + 1] = value;
            }
            if (auto status = encode_block(encoders[static_cast<std::size_t>(t)], position, block);
                !status) {
                return status.error();
            }
            buffer->push_audio(static_cast<std::size_t>(t),
                               encoders[static_cast<std::size_t>(t)].outputs);
        }
    }
    SaveRequest request;
    request.clips_dir = folder;
    request.buffer = buffer;
    request.seconds = 0;
    request.audio_kbps = 192;
    request.all_tracks_in_file = true;
    SaveResult saved = write_clip(request);
    if (!saved) {
        return saved.error();
    }
    return *saved;
}

// One recorded clip per codec for the whole test program (recording takes
// seconds); tests copy it before changing anything.
inline Result<std::filesystem::path> shared_clip(VideoCodec codec) {
    static std::mutex lock;
    static TempDir folder;  // removed when the program ends
    static std::map<VideoCodec, Result<std::filesystem::path>> made;
    std::lock_guard guard(lock);
    auto found = made.find(codec);
    if (found == made.end()) {
        const auto sub = folder.path() / std::to_string(static_cast<int>(codec));
        std::filesystem::create_directories(sub);
        found = made.emplace(codec, record_clip(sub, codec)).first;
    }
    return found->second;
}

// Copies a recorded clip and its sidecar into `folder` under `name`.
inline std::filesystem::path copy_clip(const std::filesystem::path& clip,
                                       const std::filesystem::path& folder,
                                       const std::string& name) {
    const auto target = folder / (name + ".mp4");
    std::filesystem::copy_file(clip, target);
    const auto sidecar = clip.parent_path() / ".glintora" / clip.stem();
    if (std::filesystem::exists(sidecar)) {
        const auto into = folder / ".glintora" / name;
        std::filesystem::create_directories(into);
        std::filesystem::copy(sidecar, into);
    }
    return target;
}

}  // namespace glintora::test
