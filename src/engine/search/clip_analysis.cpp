/*
 * Prepares a clip once for many searches: class and band first, then for each channel signal the
 * onsets that the coarse search correlates and the loud, filtered window that the fine alignment
 * uses. Two narrower analyses can be derived from a finished one; they share its samples and
 * probes instead of computing them again.
 */
#include "engine/search/clip_analysis.h"

#include <algorithm>
#include <optional>
#include <span>

#include "dsp/stats.h"
#include "engine/features.h"
#include "engine/search/onset_record.h"
#include "engine/sync_engine.h"

namespace corvalo {
namespace {

constexpr std::int64_t kRate = SyncEngine::SAMPLE_RATE;
constexpr double kProbeSeconds = 15.0;

// The probe of a clip signal: its loudest kProbeSeconds (all of it when shorter), band-passed.
std::shared_ptr<const ProbeWindow> probe_window(const Signal& s, const BandLimits& limits) {
    auto probe = std::make_shared<ProbeWindow>();
    const auto n = static_cast<std::int64_t>(s.size());
    const auto p =
        static_cast<std::int64_t>(std::min(kProbeSeconds, static_cast<double>(n) / kRate) * kRate);
    probe->length = static_cast<std::size_t>(p);
    // A 40 s signal gives a 15 s probe, with starts tried at 0, 1, ... 25 s. When the whole signal
    // is the probe, start stays 0 and no prefix sums are built.
    if (n > p)
        probe->start =
            static_cast<std::size_t>(loudest_start(dsp::prefix_sums_of_squares(s), 0, n, p));
    probe->spectrum = std::make_shared<const SpectrumCache>(std::make_shared<const Signal>(
        band_standardised(std::span<const float>(s).subspan(probe->start, probe->length), limits)));
    return probe;
}

}  // namespace

// A window's energy is one subtraction, so prefix must reach index end. The strict comparison
// keeps the earliest of equal windows, and first comes back when no window fits.
std::int64_t loudest_start(const std::vector<double>& prefix, std::int64_t first, std::int64_t end,
                           std::int64_t length) {
    std::int64_t best = first;
    double best_energy = -1.0;
    for (std::int64_t s = first; s + length <= end; s += kRate) {
        const double energy =
            prefix[static_cast<std::size_t>(s + length)] - prefix[static_cast<std::size_t>(s)];
        if (energy > best_energy) {
            best_energy = energy;
            best = s;
        }
    }
    return best;
}

std::shared_ptr<const ClipAnalysis> make_clip_analysis(const SampleBlock& block,
                                                       const SignalPtr& mono,
                                                       const nlohmann::json* profile) {
    auto clip = std::make_shared<ClipAnalysis>();
    clip->environment = SyncEngine::_detect_acoustic_environment(*mono, SyncEngine::SAMPLE_RATE);
    clip->limits = band_limits(clip->environment, profile);
    const std::optional<BandWeights> weights = profile_band_weights(profile);
    for (const SignalPtr& s : _extract_channel_signals(&block, mono)) {
        ClipSignal cs;
        cs.signal = s;
        // Compared with the signals already stored, so the first is never a repeat. A repeat keeps
        // its place in the list, and the correlation search skips it by this flag.
        cs.repeats_earlier =
            std::any_of(clip->signals.begin(), clip->signals.end(),
                        [&](const ClipSignal& other) { return same_samples(*other.signal, *s); });
        cs.onsets = std::make_shared<const Signal>(SyncEngine::_extract_onset_features(
            *s, SyncEngine::SAMPLE_RATE, weights ? &*weights : nullptr, clip->environment));
        cs.onset_spectrum = std::make_shared<const SpectrumCache>(cs.onsets, true);
        if (!cs.onsets->empty()) cs.probe = probe_window(*s, clip->limits);
        clip->signals.push_back(std::move(cs));
    }
    return clip;
}

std::shared_ptr<const ClipAnalysis> mixes_only(const ClipAnalysis& clip) {
    // Copies the signal entries but shares what they point to, so a spectrum cached through either
    // analysis serves both.
    auto out = std::make_shared<ClipAnalysis>(clip);
    out->signals.resize(std::min<std::size_t>(1, out->signals.size()));
    return out;
}

std::shared_ptr<const ClipAnalysis> low_band_analysis(const ClipAnalysis& clip) {
    auto out = std::make_shared<ClipAnalysis>();
    out->environment = clip.environment;
    out->limits = clip.limits;
    // The result then has no signals, which leaves a search nothing to align.
    if (clip.signals.empty() || !clip.signals.front().probe) return out;
    ClipSignal cs = clip.signals.front();
    // Onsets and their spectrum cache are replaced together, because the copied cache belongs to
    // the old onsets.
    cs.onsets = std::make_shared<const Signal>(SyncEngine::_extract_onset_features(
        *cs.signal, SyncEngine::SAMPLE_RATE, &low_band_weights(), {}));
    cs.onset_spectrum = std::make_shared<const SpectrumCache>(cs.onsets, true);
    if (cs.onsets->empty()) return out;
    out->signals.push_back(std::move(cs));
    return out;
}

}  // namespace corvalo
