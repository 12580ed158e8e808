/*
 * Plays sound through PortAudio's default output device: the constructor opens and starts a
 * stream, and PortAudio's thread then asks the caller's fill function for block after block. A
 * counter shared by all objects rises when a stream opens and falls once on whichever path closes
 * it: a failed start, close() or the destructor. A null stream pointer means nothing is left to
 * close, so close() may be repeated.
 */
#include "ui/audio_output.h"

#include <portaudio.h>

#include <atomic>
#include <mutex>
#include <string>

namespace corvalo {
namespace {

// PortAudio is initialised once for the whole program and never terminated: streams of
// windows that are closing may still be ending on their workers when the program exits.
bool initialise_once() {
    static std::once_flag once;
    static bool initialised = false;
    // Concurrent first callers wait here for the single attempt; a failure is remembered too, so
    // later calls return false without trying again.
    std::call_once(once, [] { initialised = Pa_Initialize() == paNoError; });
    return initialised;
}

std::atomic<int> g_open_streams{0};

void check(PaError error, const char* what) {
    if (error != paNoError)
        throw AudioOutputError(std::string(what) + ": " + Pa_GetErrorText(error));
}

}  // namespace

struct AudioOutput::Callback {
    static int on_block(const void*, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        auto* me = static_cast<AudioOutput*>(self);
        // PortAudio counts frames, the span counts samples: 512 frames of 2 channels make 1024
        // floats.
        const std::span<float> block(static_cast<float*>(output),
                                     frames * static_cast<unsigned long>(me->channels_));
        return me->fill_(block) ? paContinue : paComplete;
    }
};

bool AudioOutput::available() {
    return initialise_once() && Pa_GetDefaultOutputDevice() != paNoDevice;
}

AudioOutput::AudioOutput(int sample_rate, int channels, unsigned long frames_per_block, Fill fill)
    : channels_(channels), fill_(std::move(fill)) {
    if (!initialise_once()) throw AudioOutputError("PortAudio could not be initialised");
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) throw AudioOutputError("no default output device");
    PaStreamParameters output{};
    output.device = device;
    output.channelCount = channels;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = Pa_GetDeviceInfo(device)->defaultHighOutputLatency;
    PaStream* stream = nullptr;
    check(Pa_OpenStream(&stream, nullptr, &output, sample_rate, frames_per_block, paNoFlag,
                        &Callback::on_block, this),
          "cannot open the output stream");
    stream_ = stream;
    ++g_open_streams;
    const PaError started = Pa_StartStream(stream);
    // A constructor that throws gets no destructor call, so the stream is closed and uncounted
    // here before check() throws.
    if (started != paNoError) {
        Pa_CloseStream(stream);
        stream_ = nullptr;
        --g_open_streams;
        check(started, "cannot start the output stream");
    }
}

AudioOutput::~AudioOutput() {
    if (!stream_) return;
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    --g_open_streams;
}

int AudioOutput::open_streams() { return g_open_streams.load(); }

bool AudioOutput::active() const { return stream_ && Pa_IsStreamActive(stream_) == 1; }

void AudioOutput::close() {
    if (!stream_) return;
    PaStream* stream = stream_;
    // Cleared before the checks below can throw, so the destructor cannot close the stream a
    // second time.
    stream_ = nullptr;
    // Also needed after the callback has completed the stream: only a stop makes it stopped.
    const PaError stopped = Pa_StopStream(stream);
    const PaError closed = Pa_CloseStream(stream);
    --g_open_streams;
    check(stopped, "cannot stop the output stream");
    check(closed, "cannot close the output stream");
}

}  // namespace corvalo
