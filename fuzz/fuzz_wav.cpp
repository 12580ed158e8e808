// The WAV reader on arbitrary files: every input either reads or throws WavError.
#include <cstdint>
#include <cstdlib>

#include "engine/audio.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = corvalo::fuzz::write_input(data, size, ".wav");
    try {
        const corvalo::SampleBlock block = corvalo::read_wav(path);
        // Every channel holds the same number of frames, each sample in range.
        for (const auto& channel : block.channels) {
            if (channel->size() != block.channels.front()->size()) std::abort();
            for (const float s : *channel) {
                if (!(s >= -1.0f && s <= 1.0f)) std::abort();
            }
        }
        if (!block.empty()) (void)corvalo::mono_mix(block);
    } catch (const corvalo::WavError&) {
    }
    return 0;
}
