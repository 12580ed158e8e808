#pragma once
// Playback of a loaded stretch: the state shared by the UI thread, the playback worker and the
// audio device's callback, the block callback that mixes the two tracks into stereo frames, and
// the worker that owns the output stream for one start.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "controllers/preview_loader.h"

namespace corvalo {

inline constexpr int kPlaybackChannels = 2;
inline constexpr unsigned long kPlaybackBlockFrames = 2048;

// "both": camera left and recorder right at half level; "video" / "audio": that track alone on
// both channels at 0.7.
enum class PlayMode { Both, Video, Audio };

// Shared by the window (UI thread), its playback worker and the device callback. Every field is
// atomic; start and end transitions also take `control` so that a start never races the end of
// the playback before it.
struct PlaybackState {
    std::atomic<bool> cancelled{false};  // the window has closed
    std::atomic<bool> is_playing{false};
    std::atomic<PlayMode> play_mode{PlayMode::Both};
    std::atomic<std::size_t> play_pos{0};  // next sample to play, from the stretch's start
    // Counts starts. A worker, its callback and its reports belong to one start; a later start
    // supersedes them.
    std::atomic<std::uint64_t> generation{0};
    std::mutex control;
    // Held by the worker whose stream is open: a start while the previous worker is still ending
    // waits here, so at most one stream exists per window.
    std::mutex stream;
};

// Fills one block of interleaved stereo frames (out.size() / 2 frames) from the tracks at
// play_pos, in the current mode, and advances play_pos. Returns false when the block is silence
// and the stream should stop after it: playback no longer runs, the start was superseded, or the
// end was already reached. Any thread; no locks, no allocation.
bool _fill_block(PlaybackState& state, const PreviewTracks& tracks, std::uint64_t generation,
                 std::span<float> out);

// What the worker reports, from its own thread or the device's.
struct PlaybackReports {
    std::function<void(std::size_t position)> block_played;  // after every filled block
    std::function<void()> ended;                             // once, when this start is over
};

// The playback worker for one start (generation): restarts from 0 at the end, opens the output
// stream, waits in 50 ms steps while playback runs, closes the stream. A device error is logged
// at debug level as "Playback error: %s". Ends by clearing is_playing and reporting ended,
// unless a later start has superseded it. Blocks for the whole playback; never throws.
void run_playback(std::shared_ptr<PlaybackState> state, std::shared_ptr<const PreviewTracks> tracks,
                  std::uint64_t generation, PlaybackReports reports);

}  // namespace corvalo
