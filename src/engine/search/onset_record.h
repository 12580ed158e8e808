#pragma once
// A recording's onset record: its channel signals, their onset sequences and what the coarse
// search reads of them again and again (the sequences' spectra and running energies), built once
// per recording.
//
// Threads: building blocks the calling thread (and up to `workers` threads of its own) on reading
// the signals, which for a WAV-backed record means the file. A built record is immutable except
// for its spectrum caches, which fill under their own lock: any number of concurrent searches may
// share it.
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/search/spectrum_cache.h"
#include "engine/signal_source.h"
#include "engine/stage_clock.h"
#include "engine/sync_engine.h"
#include "shared/thread_pool.h"

namespace corvalo {

struct OnsetRecord;

// Where a record keeps its low bands' record (low_band_record) once it is made.
struct LowBandSlot {
    std::mutex mutex;
    std::shared_ptr<const OnsetRecord> record;
};

// A recording's channel signals and, in the same order, their onset sequences. The signals are
// sources: in memory, or read from the recording's WAV when a stretch is needed.
struct OnsetRecord {
    std::vector<SourcePtr> signals;
    std::vector<SignalPtr> onsets;
    // One cache per onset sequence (built with the record).
    std::vector<std::shared_ptr<const SpectrumCache>> onset_spectra;
    // The running sum of the squared onset values (double precision, in order) at every
    // kEnergyMarkFrames-th frame, per onset sequence: the sum up to any frame is rebuilt from the
    // mark before it with the same additions, so no sum per frame is held.
    static constexpr std::size_t kEnergyMarkFrames = 4096;
    std::vector<std::shared_ptr<const std::vector<double>>> onset_energy_marks;
    // True for a signal identical to an earlier one (a dual-mono file): it can only repeat the
    // earlier signal's scores, which never win a strict comparison, so the search skips it.
    std::vector<bool> repeats_earlier;
    // Shared by the copies of the record (mixes_only): the low bands' record is made once.
    std::shared_ptr<LowBandSlot> low_band = std::make_shared<LowBandSlot>();

    bool empty() const { return signals.empty(); }
};

// Builds a record: onset sequences with the given weights and environment class, computed on the
// pool's threads and the calling one, or on the calling thread alone without a pool (the results
// do not depend on it).
std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SignalPtr> signals,
                                                     const BandWeights* weights,
                                                     const std::string& environment,
                                                     ThreadPool* pool = nullptr);
// The same for signals read in stretches (a recording's WAV), in passes over blocks; the same
// onset sequences. Throws WavError when the file cannot be read.
// clock, when given, times the work as the batch's recording analysis.
std::shared_ptr<const OnsetRecord> make_onset_record(std::vector<SourcePtr> signals,
                                                     const BandWeights* weights,
                                                     const std::string& environment,
                                                     ThreadPool* pool = nullptr,
                                                     StageClock* clock = nullptr);

// The record with its first signal (the mono mix) only.
std::shared_ptr<const OnsetRecord> mixes_only(const OnsetRecord& rec);

// The record of rec's first signal (the mono mix) with the onsets of low_band_weights and no
// environment class, made on the first call (which reads the signal again; a concurrent call
// waits for it) and kept for the record and its copies. Empty for an empty record.
std::shared_ptr<const OnsetRecord> low_band_record(const OnsetRecord& rec);

// The record of a WAV file's channel signals (wav_channel_signals), the same as make_onset_record
// of them; the mix's onset sequence is made while the passes that find the live channels run.
// Throws WavError; CancelledError within one block of its reading once cancel is set.
std::shared_ptr<const OnsetRecord> make_wav_onset_record(const QString& wav,
                                                         const BandWeights* weights,
                                                         const std::string& environment,
                                                         ThreadPool* pool = nullptr,
                                                         StageClock* clock = nullptr,
                                                         const std::atomic<bool>* cancel = nullptr);

// The running sum of squares of one of a record's onset sequences up to frame i (the sum of
// frames 0 .. i - 1), the same value as the prefix sum, rebuilt from the record's marks: cheap
// for positions that rise, as the lags of a correlation do. One cursor per thread.
class EnergyCursor {
  public:
    EnergyCursor(const OnsetRecord& rec, std::size_t j)
        : x_(*rec.onsets[j]), marks_(*rec.onset_energy_marks[j]) {}
    double at(std::size_t i) {
        if (i < pos_ || i >= pos_ + OnsetRecord::kEnergyMarkFrames) {
            pos_ = i / OnsetRecord::kEnergyMarkFrames * OnsetRecord::kEnergyMarkFrames;
            sum_ = marks_[i / OnsetRecord::kEnergyMarkFrames];
        }
        for (; pos_ < i; ++pos_) {
            const double v = x_[pos_];
            sum_ += v * v;
        }
        return sum_;
    }

  private:
    const Signal& x_;
    const std::vector<double>& marks_;
    std::size_t pos_ = 0;
    double sum_ = 0.0;
};

// True when two signals hold the same samples.
bool same_samples(const Signal& a, const Signal& b);

}  // namespace corvalo
