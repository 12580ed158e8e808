#pragma once
// The default audio output device through PortAudio: one stream of interleaved 32-bit float
// frames, filled block by block by a callback on the device's own thread.
#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>

namespace corvalo {

class AudioOutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class AudioOutput {
  public:
    // Fills one block (frames x channels interleaved samples). Returns false to end the stream
    // after this block. Runs on the device's thread: must not block.
    using Fill = std::function<bool(std::span<float> interleaved)>;

    // Whether playback can work at all: PortAudio initialised and a default output device
    // exists. The first call initialises PortAudio (it probes the devices, which may take a
    // moment); later calls answer at once. Any thread.
    static bool available();

    // Opens and starts a stream on the default output device. Throws AudioOutputError with
    // PortAudio's text when there is no device or it cannot be opened. Any thread.
    AudioOutput(int sample_rate, int channels, unsigned long frames_per_block, Fill fill);
    // Aborts and closes a stream that close() did not end.
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // How many streams are open in this process right now (diagnostics and tests). Any thread.
    static int open_streams();

    // Whether the stream still runs (the callback has not ended it, the device has not failed).
    bool active() const;
    // Stops the stream (queued blocks play out) and closes it. Throws AudioOutputError.
    void close();

  private:
    struct Callback;  // PortAudio's view of the stream, on the device's thread

    void* stream_ = nullptr;  // PaStream
    int channels_;
    Fill fill_;
};

}  // namespace corvalo
