/*
 * Plays a loaded stretch through an audio device. run_playback takes the stream lock, opens the
 * output through play_stream and waits there, while the device pulls blocks through _fill_block,
 * which mixes the tracks and moves play_pos on. Worker and callback share PlaybackState, and both
 * compare their own generation with the current one, so a newer start ends an older one.
 */
#include "ui/waveform_playback.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "shared/log.h"
#include "ui/audio_output.h"

namespace corvalo {
namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(50);

// The flag alone is not enough: after a pause and a quick new start it is true again, and the old
// worker sees from the number, say 7 against 8, that this is not its own start.
bool still_current(const PlaybackState& state, std::uint64_t generation) {
    return state.is_playing.load() && state.generation.load() == generation;
}

// Plays one start from its position until it ends, pauses or is superseded. Throws
// AudioOutputError when the device fails.
void play_stream(PlaybackState& state, const PreviewTracks& tracks, std::uint64_t generation,
                 const PlaybackReports& reports) {
    const std::size_t total = tracks.video.size();
    if (state.play_pos.load() >= total) state.play_pos.store(0);
    AudioOutput output(SAMPLE_RATE_PLAYBACK, kPlaybackChannels, kPlaybackBlockFrames,
                       [&state, &tracks, &reports, generation](std::span<float> block) {
                           const bool more = _fill_block(state, tracks, generation, block);
                           if (more && reports.block_played)
                               reports.block_played(state.play_pos.load());
                           return more;
                       });
    while (still_current(state, generation) && state.play_pos.load() < total && output.active())
        std::this_thread::sleep_for(kWaitStep);
    output.close();
}

}  // namespace

bool _fill_block(PlaybackState& state, const PreviewTracks& tracks, std::uint64_t generation,
                 std::span<float> out) {
    const std::size_t frames = out.size() / kPlaybackChannels;
    const std::size_t total = std::min(tracks.video.size(), tracks.audio.size());
    const std::size_t position = state.play_pos.load();
    if (!still_current(state, generation) || position >= total) {
        std::fill(out.begin(), out.end(), 0.0f);
        return false;
    }
    // With 5000 samples, position 4096 and 2048 frames, end is 5000 and taken 904. The other 1144
    // frames become silence, and the next call finds position at total and returns false.
    const std::size_t end = std::min(position + frames, total);
    const std::size_t taken = end - position;
    const PlayMode mode = state.play_mode.load();
    for (std::size_t i = 0; i < taken; ++i) {
        const float video = tracks.video[position + i];
        const float audio = tracks.audio[position + i];
        float& left = out[2 * i];
        float& right = out[2 * i + 1];
        switch (mode) {
            case PlayMode::Video:
                left = right = video * 0.7f;
                break;
            case PlayMode::Audio:
                left = right = audio * 0.7f;
                break;
            case PlayMode::Both:
                left = video * 0.5f;
                right = audio * 0.5f;
                break;
        }
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(2 * taken), out.end(), 0.0f);
    state.play_pos.store(end);
    return true;
}

void run_playback(std::shared_ptr<PlaybackState> state, std::shared_ptr<const PreviewTracks> tracks,
                  std::uint64_t generation, PlaybackReports reports) {
    {
        const std::lock_guard stream_lock(state->stream);
        try {
            // A pause or a newer start may have come during the wait for the stream lock; the
            // device is then not opened.
            if (still_current(*state, generation))
                play_stream(*state, *tracks, generation, reports);
        } catch (const std::exception& e) {
            log::debug("Playback error: %s", e.what());
        } catch (...) {
            log::debug("Playback error: %s", "unknown error");
        }
    }
    // Comparing the generation and clearing the flag under one lock keeps a start that also takes
    // control from slipping in between and losing its fresh is_playing. ended runs with the lock
    // held, so it must not lock control itself.
    const std::lock_guard control_lock(state->control);
    if (state->generation.load() != generation) return;  // a later start owns the playback now
    state->is_playing.store(false);
    if (reports.ended) reports.ended();
}

}  // namespace corvalo
