#include "engine/search/onset_record.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <thread>

#include "engine/features.h"
#include "shared/thread_pool.h"

namespace corvalo {
namespace {

// The marks of one sequence: as dsp::prefix_sums_of_squares adds, keeping every mark-th sum.
std::vector<double> energy_marks(const Signal& x) {
    std::vector<double> marks;
    marks.reserve(x.size() / OnsetRecord::kEnergyMarkFrames + 1);
    double running = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i % OnsetRecord::kEnergyMarkFrames == 0) marks.push_back(running);
        const double v = x[i];
        running += v * v;
    }
    if (x.size() % OnsetRecord::kEnergyMarkFrames == 0) marks.push_back(running);
    return marks;
}

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t fnv1a(std::uint64_t h, std::span<const float> x) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(x.data());
    for (std::size_t i = 0; i < x.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * kFnvPrime;
    return h;
}

// A source that digests every sample once, in order, from the stretches read through it (the
// onset pass reads stretches that overlap by a segment).
class DigestingSource : public SignalSource {
  public:
    explicit DigestingSource(const SignalSource& source) : source_(source) {}
    std::size_t size() const override { return source_.size(); }
    using SignalSource::read;
    void read(std::size_t start, std::span<float> out) const override {
        source_.read(start, out);
        if (start + out.size() > digested_ && start <= digested_) {
            digest_ = fnv1a(digest_, out.subspan(digested_ - start));
            digested_ = start + out.size();
        }
    }
    // The digest of every sample, when every sample was read.
    std::optional<std::uint64_t> digest() const {
        if (digested_ != source_.size()) return std::nullopt;
        return digest_;
    }

  private:
    const SignalSource& source_;
    mutable std::uint64_t digest_ = kFnvOffset;
    mutable std::size_t digested_ = 0;
};

// Onset sequences of the sources, with a digest of every source's samples to find repeated
// signals.
struct SourceAnalysis {
    std::vector<SignalPtr> onsets;
    std::vector<std::uint64_t> digests;
};

// The onset sequence and digest of source i. Sources in memory are compared sample by sample
// later, so they keep digest 0; a source not read whole (too short for an onset pass) stands in
// with its index, so that it matches no other.
void analyse_source(const SignalSource& source, std::size_t i, const BandWeights* weights,
                    const std::string& environment, SourceAnalysis& out) {
    if (const auto* memory = dynamic_cast<const MemorySignal*>(&source)) {
        out.onsets[i] = std::make_shared<const Signal>(SyncEngine::_extract_onset_features(
            *memory->signal(), SyncEngine::SAMPLE_RATE, weights, environment));
        return;
    }
    const DigestingSource digesting(source);
    out.onsets[i] =
        std::make_shared<const Signal>(onset_features_of(digesting, weights, environment));
    out.digests[i] = digesting.digest().value_or(i);
}

// The sources' analysis on the pool and the calling thread, or on the calling thread alone (the
// results do not depend on it). cancel stops the sources read in stretches.
SourceAnalysis analyse_sources(const std::vector<SourcePtr>& signals, const BandWeights* weights,
                               const std::string& environment, ThreadPool* pool, StageClock* clock,
                               const std::atomic<bool>* cancel = nullptr) {
    SourceAnalysis out{std::vector<SignalPtr>(signals.size()),
                       std::vector<std::uint64_t>(signals.size())};
    const std::thread::id caller = std::this_thread::get_id();
    const auto job = [&](std::size_t i) {
        std::optional<StageClock::Job> timed;  // the caller's own thread is timed by the caller
        if (clock && std::this_thread::get_id() != caller)
            timed.emplace(*clock, StageClock::recording_analysis);
        const SignalSource& source = *signals[i];
        if (!cancel || dynamic_cast<const MemorySignal*>(&source)) {
            analyse_source(source, i, weights, environment, out);
            return;
        }
        analyse_source(CancellableSource(source, *cancel), i, weights, environment, out);
    };
    if (!pool) {
        for (std::size_t i = 0; i < signals.size(); ++i) job(i);
        return out;
    }
    rethrow_first(for_each_index(*pool, signals.size(), pool->thread_count(), job));
    return out;
}

bool same_source_samples(const SignalSource& a, const SignalSource& b) {
    if (a.size() != b.size()) return false;
    if (const auto* ma = dynamic_cast<const MemorySignal*>(&a)) {
        if (const auto* mb = dynamic_cast<const MemorySignal*>(&b))
            return same_samples(*ma->signal(), *mb->signal());
    }
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    Signal x, y;
    for (std::size_t start = 0; start < a.size(); start += kBlock) {
        const std::size_t n = std::min(kBlock, a.size() - start);
        x = a.read(start, n);
        y = b.read(start, n);
        if (!same_samples(x, y)) return false;
    }
    return true;
}

// Whether signal i repeats an earlier one: compared sample by sample when in memory or when the
// digests agree.
bool repeats_earlier(const std::vector<SourcePtr>& signals, const SourceAnalysis& analysis,
                     std::size_t i) {
    const bool in_memory = dynamic_cast<const MemorySignal*>(signals[i].get()) != nullptr;
    for (std::size_t e = 0; e < i; ++e) {
        if ((in_memory || analysis.digests[e] == analysis.digests[i]) &&
            same_source_samples(*signals[e], *signals[i]))
            return true;
    }
    return false;
}

std::shared_ptr<const OnsetRecord> assemble_record(std::vector<SourcePtr> signals,
                                                   SourceAnalysis analysis) {
    auto rec = std::make_shared<OnsetRecord>();
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const SignalPtr& onsets = analysis.onsets[i];
        rec->onset_spectra.push_back(std::make_shared<const SpectrumCache>(onsets));
        rec->onset_energy_marks.push_back(
            std::make_shared<const std::vector<double>>(energy_marks(*onsets)));
        rec->repeats_earlier.push_back(repeats_earlier(signals, analysis, i));
    }
    rec->onsets = std::move(analysis.onsets);
    rec->signals = std::move(signals);
    return rec;
}

}  // namespace

bool same_samples(const Signal& a, const Signal& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SignalPtr> signals,
                                                     const BandWeights* weights,
                                                     const std::string& environment,
                                                     ThreadPool* pool) {
    std::vector<SourcePtr> sources;
    for (SignalPtr& s : signals)
        sources.push_back(std::make_shared<const MemorySignal>(std::move(s)));
    return make_onset_record(std::move(sources), weights, environment, pool);
}

std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SourcePtr> signals,
                                                     const BandWeights* weights,
                                                     const std::string& environment,
                                                     ThreadPool* pool, StageClock* clock) {
    SourceAnalysis analysis = analyse_sources(signals, weights, environment, pool, clock);
    return assemble_record(std::move(signals), std::move(analysis));
}

std::shared_ptr<const OnsetRecord> make_wav_onset_record(const QString& wav,
                                                         const BandWeights* weights,
                                                         const std::string& environment,
                                                         ThreadPool* pool, StageClock* clock,
                                                         const std::atomic<bool>* cancel) {
    // The first signal (the mix) does not depend on which channels are live: with a pool, its
    // onset sequence is made while the passes that find them run.
    const std::vector<SourcePtr> first{wav_first_signal(wav)};
    SourceAnalysis whole;
    const std::thread::id caller = std::this_thread::get_id();
    const auto analyse_mix = [&] {
        std::optional<StageClock::Job> timed;  // the caller's own thread is timed by the caller
        if (clock && std::this_thread::get_id() != caller)
            timed.emplace(*clock, StageClock::recording_analysis);
        whole = analyse_sources(first, weights, environment, nullptr, clock, cancel);
    };
    std::optional<TaskGroup> mix;
    if (pool) {
        mix.emplace(*pool);
        mix->submit(analyse_mix);
    } else {
        analyse_mix();
    }
    std::vector<SourcePtr> signals;
    SourceAnalysis analysis;
    try {
        signals = wav_channel_signals(wav, cancel);
        const std::vector<SourcePtr> rest(signals.begin() + 1, signals.end());
        analysis = analyse_sources(rest, weights, environment, pool, clock, cancel);
    } catch (...) {
        if (mix) mix.reset();  // waits for the mix before its inputs go
        throw;
    }
    if (mix) mix->wait();
    whole.onsets.insert(whole.onsets.end(), analysis.onsets.begin(), analysis.onsets.end());
    whole.digests.insert(whole.digests.end(), analysis.digests.begin(), analysis.digests.end());
    return assemble_record(std::move(signals), std::move(whole));
}

std::shared_ptr<const OnsetRecord> low_band_record(const OnsetRecord& rec) {
    const std::lock_guard lock(rec.low_band->mutex);
    if (!rec.low_band->record) {
        rec.low_band->record = rec.signals.empty()
                                   ? std::make_shared<const OnsetRecord>()
                                   : make_onset_record(std::vector<SourcePtr>{rec.signals.front()},
                                                       &low_band_weights(), {});
    }
    return rec.low_band->record;
}

std::shared_ptr<const OnsetRecord> mixes_only(const OnsetRecord& rec) {
    auto out = std::make_shared<OnsetRecord>(rec);
    const std::size_t n = std::min<std::size_t>(1, rec.signals.size());
    out->signals.resize(n);
    out->onsets.resize(n);
    out->onset_spectra.resize(n);
    out->onset_energy_marks.resize(n);
    out->repeats_earlier.resize(n);
    return out;
}

}  // namespace corvalo
