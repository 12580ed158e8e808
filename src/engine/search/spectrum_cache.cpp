/*
 * Transforms a signal on the first request for each FFT size and hands out shared spectra.
 */
#include "engine/search/spectrum_cache.h"

namespace corvalo {

std::shared_ptr<const dsp::FloatSpectrum> SpectrumCache::at(std::size_t fft_size) const {
    std::lock_guard lock(mutex_);
    // Callers still holding a dropped spectrum keep it alive through their own pointer.
    if (latest_only_ && !spectra_.contains(fft_size)) spectra_.clear();
    auto& slot = spectra_[fft_size];
    if (!slot) slot = std::make_shared<const dsp::FloatSpectrum>(*signal_, fft_size);
    return slot;
}

std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

}  // namespace corvalo
