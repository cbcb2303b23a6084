// The packets on their way from the recorder to the disk replay's writer,
// bounded in bytes. When the disk cannot keep up, the oldest queued video
// goes first, up to the next queued keyframe, so what reaches the disk still
// decodes from every keyframe; sound is never dropped (it is a small part of
// the bytes and a gap in it is heard).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "media/buffer.h"

namespace glintora {

struct QueuedPacket {
    // mix: the mix choice changed (the writer keeps the newest beside the
    // segments); it carries no packet.
    enum class Kind : std::uint8_t { video, audio, format, mix };
    Kind kind = Kind::video;
    std::size_t track = 0;       // audio track index
    std::uint64_t sequence = 0;  // the order of pushes, for waiting on the writer
    Packet packet;
    VideoFormat format;  // Kind::format
};

class WriteBehindQueue {
  public:
    explicit WriteBehindQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    void push(QueuedPacket item) {
        {
            std::lock_guard guard(lock_);
            if (closed_) {
                return;
            }
            if (item.kind == QueuedPacket::Kind::video) {
                if (skip_to_keyframe_ && !item.packet.keyframe) {
                    ++dropped_frames_;
                    return;
                }
                skip_to_keyframe_ = false;
            }
            bytes_ += item.packet.data.size();
            items_.push_back(std::move(item));
            while (bytes_ > max_bytes_ && drop_oldest_video_locked()) {
            }
        }
        ready_.notify_one();
    }

    // Everything queued, waiting up to `wait` for something to arrive.
    // Nothing once closed and empty.
    std::optional<std::vector<QueuedPacket>> take(std::chrono::milliseconds wait) {
        std::unique_lock guard(lock_);
        ready_.wait_for(guard, wait, [&] { return !items_.empty() || closed_; });
        if (items_.empty() && closed_) {
            return std::nullopt;
        }
        std::vector<QueuedPacket> taken(std::make_move_iterator(items_.begin()),
                                        std::make_move_iterator(items_.end()));
        items_.clear();
        bytes_ = 0;
        return taken;
    }

    // Later pushes are ignored; take() returns what is left, then nothing.
    void close() {
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    // Video frames dropped so far.
    std::size_t dropped_frames() const {
        std::lock_guard guard(lock_);
        return dropped_frames_;
    }
    std::size_t bytes() const {
        std::lock_guard guard(lock_);
        return bytes_;
    }

  private:
    // Drops the oldest queued video frame and the rest of its group of
    // pictures; false when no video is queued but the newest push, which
    // stays (with sound alone over the bound, the video would else never
    // start again).
    bool drop_oldest_video_locked() {
        auto is_video = [](const QueuedPacket& q) { return q.kind == QueuedPacket::Kind::video; };
        auto first = std::find_if(items_.begin(), items_.end(), is_video);
        if (first == items_.end() || std::next(first) == items_.end()) {
            return false;
        }
        auto next_key = std::find_if(std::next(first), items_.end(), [&](const QueuedPacket& q) {
            return is_video(q) && q.packet.keyframe;
        });
        // Without a later keyframe queued, all queued video goes and what
        // comes next waits for one.
        skip_to_keyframe_ = next_key == items_.end();
        std::deque<QueuedPacket> kept;
        bool dropping = true;
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (it == next_key) {
                dropping = false;
            }
            if (dropping && is_video(*it)) {
                bytes_ -= it->packet.data.size();
                ++dropped_frames_;
                continue;
            }
            kept.push_back(std::move(*it));
        }
        items_ = std::move(kept);
        return true;
    }

    const std::size_t max_bytes_;
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::deque<QueuedPacket> items_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    bool skip_to_keyframe_ = false;
    std::size_t dropped_frames_ = 0;
};

}  // namespace glintora
