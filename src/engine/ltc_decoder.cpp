#include "engine/ltc_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "engine/signal_source.h"
#include "engine/timecode/timecode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The decoder runs in three passes over the signal, none of which keeps a whole-signal array:
//   1. the mean (the two-level signal is "above the mean");
//   2. every crossing, reduced on the fly to a histogram of pulse widths, from which the
//      quartiles come out exactly (widths are whole sample counts);
//   3. the bit walk and the frame search, fed crossing by crossing, which stops as soon as the
//      answer is fixed: the frame search only looks forward, so later bits cannot change it.

namespace corvalo {
namespace {

constexpr int kFrameBits = 80;
constexpr int kSyncStart = 64;  // bit of the frame at which the sync word begins
constexpr int kSyncBits = 16;
// Bits 64..79 in the order received, bit 64 the most significant: 0011 1111 1111 1101.
constexpr std::uint32_t kSyncWord = 0x3FFD;
constexpr std::size_t kMaxRecordedFrames = 10;
constexpr std::int64_t kMinCrossings = 161;  // 160 pulse widths
constexpr double kMinDurationSeconds = 0.1;

// ---- pass 1: the level ---------------------------------------------------------------------

// Mean in double; eight independent sums keep the adder busy (and let the compiler vectorise).
// Read in blocks of a multiple of 8, so the lanes see the samples as over the whole signal.
double mean_of(const SignalSource& x) {
    std::array<double, 8> sums{};
    double tail = 0.0;
    for_each_block(x, std::size_t{1} << 16, [&](std::size_t, std::span<const float> b) {
        std::size_t i = 0;
        for (; i + sums.size() <= b.size(); i += sums.size())
            for (std::size_t lane = 0; lane < sums.size(); ++lane) sums[lane] += b[i + lane];
        for (; i < b.size(); ++i) tail += b[i];
    });
    double total = tail;
    for (double s : sums) total += s;
    return total / static_cast<double>(x.size());
}

// The largest float not above mean: for every float x, x > mean exactly when x > this level,
// so the comparisons below can stay in single precision.
float float_level_at_or_below(double mean) {
    float level = static_cast<float>(mean);
    if (static_cast<double>(level) > mean)
        level = std::nextafter(level, -std::numeric_limits<float>::infinity());
    return level;
}

// ---- crossings -----------------------------------------------------------------------------

// Bit k set when sample k of the 64 at x lies above level.
std::uint64_t above_mask_64(const float* x, float level) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    const __m128 threshold = _mm_set1_ps(level);
    for (int k = 0; k < 64; k += 4) {
        const int four = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(x + k), threshold));
        mask |= static_cast<std::uint64_t>(four) << k;
    }
#else
    for (int k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(x[k] > level) << k;
#endif
    return mask;
}

// Yields the crossings of the two-level signal chunk by chunk: index i is a crossing when the
// sample at i + 1 is on the other side of the level than the sample at i. Samples are compared
// 64 at a time into a bit mask; a crossing is a bit that differs from its successor.
class CrossingScanner {
  public:
    static constexpr std::size_t kChunk = std::size_t{1} << 14;  // a multiple of 64

    CrossingScanner(const SignalSource& signal, float level)
        : signal_(signal),
          level_(level),
          buffer_(std::make_unique<std::int64_t[]>(kChunk)),
          samples_(kChunk + 1) {}

    // The crossings of the next chunk (possibly none); false once the signal is used up.
    bool next_chunk(std::span<const std::int64_t>& crossings) {
        const std::size_t n = signal_.size();
        if (n < 2 || next_ >= n - 1) return false;
        const std::size_t end = std::min(next_ + kChunk, n - 1);  // crossings tested: [next_, end)
        // Samples next_ .. end; x[i] is sample i.
        signal_.read(next_, std::span<float>(samples_.data(), end + 1 - next_));
        const float* x = samples_.data() - next_;
        std::int64_t* out = buffer_.get();
        std::size_t count = 0;
        std::size_t i = next_;
        for (; i + 64 <= end; i += 64) {
            const std::uint64_t above = above_mask_64(x + i, level_);
            const std::uint64_t next_above =
                (above >> 1) | (static_cast<std::uint64_t>(x[i + 64] > level_) << 63);
            for (std::uint64_t changed = above ^ next_above; changed != 0; changed &= changed - 1)
                out[count++] = static_cast<std::int64_t>(i) + std::countr_zero(changed);
        }
        for (; i < end; ++i)
            if ((x[i] > level_) != (x[i + 1] > level_)) out[count++] = static_cast<std::int64_t>(i);
        next_ = end;
        crossings = std::span<const std::int64_t>(out, count);
        return true;
    }

  private:
    const SignalSource& signal_;
    float level_;
    std::size_t next_ = 0;
    std::unique_ptr<std::int64_t[]> buffer_;
    std::vector<float> samples_;
};

// ---- pass 2: pulse widths and their quartiles ----------------------------------------------

// All pulse widths of the signal as a histogram; the rare long pulses (pauses, hum) are kept
// apart. Order statistics, and so the percentiles, are exact.
class WidthHistogram {
  public:
    static constexpr std::int64_t kDirectLimit = 4096;

    // Adds the widths between consecutive crossings; previous is the last crossing seen before
    // these (or -1 before the first) and is moved on to the last of them.
    void add_pulses(std::span<const std::int64_t> crossings, std::int64_t& previous) {
        std::size_t j = 0;
        if (previous < 0 && !crossings.empty()) previous = crossings[j++];
        // Four sets of counters take turns, so that runs of equal widths do not wait on each
        // other's increments.
        for (; j < crossings.size(); ++j) {
            const std::int64_t width = crossings[j] - previous;
            previous = crossings[j];
            if (width < kDirectLimit)
                ++lanes_[j & 3][static_cast<std::size_t>(width)];
            else
                long_widths_.push_back(width);
        }
    }

    // Ends adding; the order statistics below need it.
    void finish() {
        total_ = static_cast<std::int64_t>(long_widths_.size());
        for (std::size_t width = 0; width < counts_.size(); ++width) {
            for (const auto& lane : lanes_) counts_[width] += lane[width];
            total_ += counts_[width];
        }
        std::sort(long_widths_.begin(), long_widths_.end());
    }

    std::int64_t total() const { return total_; }

    // The k-th smallest width (0-based), k < total().
    std::int64_t kth_smallest(std::int64_t k) const {
        for (std::size_t width = 0; width < counts_.size(); ++width) {
            if (k < counts_[width]) return static_cast<std::int64_t>(width);
            k -= counts_[width];
        }
        return long_widths_[static_cast<std::size_t>(k)];
    }

    // f(width, count) for every width seen, rising; valid after finish().
    template <class F>
    void for_each_width(F f) const {
        for (std::size_t width = 0; width < counts_.size(); ++width) {
            if (counts_[width] > 0) f(static_cast<std::int64_t>(width), counts_[width]);
        }
        for (std::int64_t width : long_widths_) f(width, 1);
    }

    // Percentile p (0..100), interpolated linearly between the sorted widths at position
    // (count - 1) * p / 100.
    double percentile(double p) const {
        const double position = static_cast<double>(total_ - 1) * p / 100.0;
        const auto below = static_cast<std::int64_t>(std::floor(position));
        const double fraction = position - static_cast<double>(below);
        const auto low = static_cast<double>(kth_smallest(below));
        if (fraction == 0.0) return low;
        const auto high = static_cast<double>(kth_smallest(below + 1));
        return low + (high - low) * fraction;
    }

  private:
    std::array<std::array<std::int64_t, kDirectLimit>, 4> lanes_{};
    std::array<std::int64_t, kDirectLimit> counts_{};
    std::vector<std::int64_t> long_widths_;
    std::int64_t total_ = 0;
};

struct CrossingSummary {
    std::int64_t crossings = 0;
    std::unique_ptr<WidthHistogram> widths = std::make_unique<WidthHistogram>();
};

CrossingSummary summarise_crossings(const SignalSource& signal, float level) {
    CrossingSummary summary;
    CrossingScanner scanner(signal, level);
    std::span<const std::int64_t> chunk;
    std::int64_t previous = -1;
    while (scanner.next_chunk(chunk)) {
        summary.widths->add_pulses(chunk, previous);
        summary.crossings += static_cast<std::int64_t>(chunk.size());
    }
    summary.widths->finish();
    return summary;
}

// The width that parts long pulses (0 bits) from short ones (halves of 1 bits), or absent
// when the quartiles do not look like biphase mark code at this bit rate.
std::optional<double> bit_threshold(const WidthHistogram& widths, int sample_rate, double fps) {
    const double q25 = widths.percentile(25.0);
    const double q75 = widths.percentile(75.0);
    const double full = sample_rate / (kFrameBits * fps);
    const double half = full / 2.0;
    const bool q25_plausible = half * 0.5 <= q25 && q25 <= half * 1.6;
    const bool q75_plausible = full * 0.5 <= q75 && q75 <= full * 1.6;
    if (!q25_plausible || !q75_plausible) return std::nullopt;
    const double ratio = q75 / std::max(q25, 0.00001);
    if (ratio < 1.4 || ratio > 2.6) return std::nullopt;
    return (q25 + q75) / 2.0;
}

// The mean length of one bit in samples: long pulses count as a bit, short ones as half, the
// rare pulses longer than two thresholds (pauses, hum) are left out.
double mean_bit_length(const WidthHistogram& widths, double threshold) {
    double samples = 0.0, bits = 0.0;
    widths.for_each_width([&](std::int64_t width, std::int64_t count) {
        const auto w = static_cast<double>(width);
        if (w > 2.0 * threshold) return;
        samples += w * static_cast<double>(count);
        bits += (w > threshold ? 1.0 : 0.5) * static_cast<double>(count);
    });
    return bits > 0.0 ? samples / bits : 0.0;
}

// The whole frame rate nearest to a measured one: 24 (also 23.976), 25 or 30 (also 29.97).
int nominal_rate_of(double fps) {
    int best = 25;
    for (const int nominal : {24, 25, 30}) {
        if (std::fabs(std::log(fps / nominal)) < std::fabs(std::log(fps / best))) best = nominal;
    }
    return best;
}

// ---- pass 3: frame search over the bit stream ----------------------------------------------

// How labels are counted while frames are searched: at an assumed rate, neighbours are compared
// by their times as the decoder always compared them; at a measured whole rate by their frame
// numbers, which also counts drop-frame labels right.
struct Counting {
    double fps = 25.0;
    std::optional<int> nominal;  // measured: labels counted at this whole rate
};

std::optional<std::int64_t> frame_number(const LtcResult& frame, int nominal) {
    TimecodeRate rate;
    rate.nominal = nominal;
    rate.drop_frame = frame.drop_frame && nominal == 30;
    rate.ntsc = rate.drop_frame;
    return frames_since_midnight({frame.hours, frame.minutes, frame.seconds, frame.frames}, rate);
}

bool consistent_neighbours(const LtcResult& earlier, const LtcResult& later,
                           const Counting& counting) {
    const std::int64_t bit_distance = later.bit_pos - earlier.bit_pos;
    if (bit_distance % kFrameBits != 0) return false;
    if (counting.nominal) {
        const auto a = frame_number(earlier, *counting.nominal);
        const auto b = frame_number(later, *counting.nominal);
        return a && b && earlier.drop_frame == later.drop_frame &&
               *b - *a == bit_distance / kFrameBits;
    }
    const double frame_distance =
        std::nearbyint((later.start_seconds - earlier.start_seconds) * counting.fps);
    return frame_distance == static_cast<double>(bit_distance / kFrameBits);
}

// Takes the bits one by one, finds sync words, records valid frames and tests neighbours.
// Remembers only the last 128 bits and where each of them began in the signal.
class FrameSearch {
  public:
    // measure_frames: after the result is settled, go on for up to this many frames to measure
    // the frame period from the result to the last frame consistent with it.
    FrameSearch(Counting counting, std::int64_t measure_frames)
        : counting_(counting), measure_frames_(measure_frames) {}

    // Adds the next bit, which began at start_sample. True once nothing more is wanted.
    bool push(std::uint8_t bit, std::int64_t start_sample) {
        const std::int64_t index = bit_count_++;
        bits_[ring(index)] = bit;
        starts_[ring(index)] = start_sample;
        last_bits_ = ((last_bits_ << 1) | bit) & 0xFFFFu;
        if (bit_count_ < kSyncBits) return false;
        const std::int64_t sync_pos = bit_count_ - kSyncBits;
        if (sync_pos < next_search_ || last_bits_ != kSyncWord) return false;
        next_search_ = sync_pos + kSyncBits;
        if (sync_pos >= kSyncStart) record_frame(sync_pos - kSyncStart);
        if (found_) return sync_pos - found_->bit_pos > measure_frames_ * kFrameBits;
        return recorded_.size() == kMaxRecordedFrames;
    }

    std::optional<LtcResult> result() const { return found_; }
    // Frames and samples from the result's frame to the last frame consistent with it (0 frames
    // when none was measured).
    std::pair<std::int64_t, std::int64_t> measured_span() const { return span_; }

  private:
    static std::size_t ring(std::int64_t index) { return static_cast<std::size_t>(index) & 127u; }

    void record_frame(std::int64_t frame_start) {
        std::array<std::uint8_t, kFrameBits> frame{};
        for (int k = 0; k < kFrameBits; ++k) frame[k] = bits_[ring(frame_start + k)];
        std::optional<LtcResult> parsed = _parse_ltc_frame(frame, counting_.fps);
        if (!parsed) return;
        parsed->bit_pos = frame_start;
        parsed->sample_pos = starts_[ring(frame_start)];
        if (found_) {
            if (consistent_neighbours(*found_, *parsed, counting_))
                span_ = {(parsed->bit_pos - found_->bit_pos) / kFrameBits,
                         parsed->sample_pos - found_->sample_pos};
            return;
        }
        // The earlier frame of the first consistent pair: a lone bad frame ahead of good
        // timecode (camera sound bleeding into the LTC track) is passed over.
        if (!recorded_.empty() && consistent_neighbours(recorded_.back(), *parsed, counting_)) {
            found_ = recorded_.back();
            span_ = {(parsed->bit_pos - found_->bit_pos) / kFrameBits,
                     parsed->sample_pos - found_->sample_pos};
        }
        recorded_.push_back(*parsed);
    }

    Counting counting_;
    std::int64_t measure_frames_;
    std::pair<std::int64_t, std::int64_t> span_{0, 0};
    std::array<std::uint8_t, 128> bits_{};
    std::array<std::int64_t, 128> starts_{};
    std::int64_t bit_count_ = 0;
    std::uint32_t last_bits_ = 0;
    std::int64_t next_search_ = 0;
    std::vector<LtcResult> recorded_;
    std::optional<LtcResult> found_;
};

// Walks the pulses from the first: a long pulse is a 0 bit, two short ones a 1 bit, a short one
// that has no short partner also a 1 bit. Pulse j runs from sample crossing[j] + 1 through
// sample crossing[j + 1]; a bit begins where its first pulse does.
FrameSearch walk_bits(const SignalSource& signal, float level, double threshold,
                      const Counting& counting, std::int64_t measure_frames) {
    CrossingScanner scanner(signal, level);
    FrameSearch search(counting, measure_frames);
    const double pair_limit = threshold * 1.3;
    std::vector<std::int64_t> crossings;  // a window; pulse i runs from crossings[i]
    std::size_t i = 0;
    bool exhausted = false;
    for (;;) {
        // Two pulses ahead are needed: the current one and its possible partner.
        while (!exhausted && crossings.size() < i + 3) {
            crossings.erase(crossings.begin(), crossings.begin() + static_cast<std::ptrdiff_t>(i));
            i = 0;
            std::span<const std::int64_t> chunk;
            exhausted = !scanner.next_chunk(chunk);
            crossings.insert(crossings.end(), chunk.begin(), chunk.end());
        }
        if (i + 1 >= crossings.size()) break;
        const std::int64_t start_sample = crossings[i] + 1;
        const auto width = static_cast<double>(crossings[i + 1] - crossings[i]);
        std::uint8_t bit = 1;
        if (width > threshold) {
            bit = 0;
            i += 1;
        } else if (i + 2 < crossings.size() &&
                   static_cast<double>(crossings[i + 2] - crossings[i + 1]) <= pair_limit) {
            i += 2;
        } else {
            i += 1;
        }
        if (search.push(bit, start_sample)) break;
    }
    return search;
}

// Frames after the result over which the frame period is measured at the non-25 rates: about
// ten seconds tell 24 from 23.976 and 30 from 29.97 by some 160 samples at 16 kHz.
constexpr std::int64_t kMeasureFrames = 250;

// The rate of a decoded timecode: its whole rate, the drop-frame flag at 30, and between a whole
// rate and its NTSC rate the one nearer to the frame period measured.
TimecodeRate measured_rate(int nominal, const LtcResult& first,
                           std::pair<std::int64_t, std::int64_t> span, int sample_rate) {
    TimecodeRate rate;
    rate.nominal = nominal;
    if (nominal == 25) return rate;
    if (nominal == 30 && first.drop_frame) {
        rate.ntsc = rate.drop_frame = true;
        return rate;
    }
    if (span.first > 0 && span.second > 0) {
        const double fps = static_cast<double>(sample_rate) * static_cast<double>(span.first) /
                           static_cast<double>(span.second);
        const double ntsc = nominal * 1000.0 / 1001.0;
        rate.ntsc = std::fabs(fps - ntsc) < std::fabs(fps - nominal);
    }
    return rate;
}

// The crossings and the bit threshold of a signal, or absent when it cannot be LTC at fps.
struct Pulses {
    float level = 0.0f;
    CrossingSummary summary;
    double threshold = 0.0;
};

std::optional<Pulses> pulses_of(const SignalSource& signal, int sample_rate, double fps) {
    if (signal.size() == 0 ||
        static_cast<double>(signal.size()) < sample_rate * kMinDurationSeconds)
        return std::nullopt;
    Pulses p;
    p.level = float_level_at_or_below(mean_of(signal));
    p.summary = summarise_crossings(signal, p.level);
    if (p.summary.crossings < kMinCrossings) return std::nullopt;
    const std::optional<double> threshold = bit_threshold(*p.summary.widths, sample_rate, fps);
    if (!threshold) return std::nullopt;
    p.threshold = *threshold;
    return p;
}

// A view, not a copy: the source lives only for the call that makes it.
class SpanView : public SignalSource {
  public:
    explicit SpanView(std::span<const float> x) : x_(x) {}
    std::size_t size() const override { return x_.size(); }
    void read(std::size_t start, std::span<float> out) const override {
        std::copy_n(x_.begin() + static_cast<std::ptrdiff_t>(start), out.size(), out.begin());
    }

  private:
    std::span<const float> x_;
};

}  // namespace

std::optional<LtcResult> decode_ltc_from_audio(std::span<const float> signal, int sample_rate,
                                               double fps) {
    return decode_ltc_from_audio(SpanView(signal), sample_rate, fps);
}

std::optional<LtcResult> decode_ltc_from_audio(std::span<const float> signal, int sample_rate) {
    return decode_ltc_from_audio(SpanView(signal), sample_rate);
}

std::optional<LtcResult> decode_ltc_from_audio(const SignalSource& signal, int sample_rate,
                                               double fps) {
    const std::optional<Pulses> p = pulses_of(signal, sample_rate, fps);
    if (!p) return std::nullopt;
    // A consistent pair lies at least 80 bits apart, so once one is found the signal has given
    // at least 160 bits; fewer bits can never produce a result.
    return walk_bits(signal, p->level, p->threshold, Counting{fps, std::nullopt}, 0).result();
}

std::optional<LtcResult> decode_ltc_from_audio(const SignalSource& signal, int sample_rate) {
    // The pulses are told apart as at 25 fps, whose bounds hold from 24 to 30 fps; the mean bit
    // length then gives the whole rate, and at 25 fps everything goes on exactly as there.
    const std::optional<Pulses> p = pulses_of(signal, sample_rate, 25.0);
    if (!p) return std::nullopt;
    const double bit = mean_bit_length(*p->summary.widths, p->threshold);
    if (!(bit > 0.0)) return std::nullopt;
    const int nominal = nominal_rate_of(sample_rate / (kFrameBits * bit));
    if (nominal == 25) {
        std::optional<LtcResult> result =
            walk_bits(signal, p->level, p->threshold, Counting{25.0, std::nullopt}, 0).result();
        if (result) result->drop_frame = false;  // no drop-frame counting at 25 fps
        return result;
    }
    const FrameSearch search =
        walk_bits(signal, p->level, p->threshold, Counting{static_cast<double>(nominal), nominal},
                  kMeasureFrames);
    std::optional<LtcResult> result = search.result();
    if (!result) return std::nullopt;
    const TimecodeRate rate = measured_rate(nominal, *result, search.measured_span(), sample_rate);
    const TimecodeLabel label{result->hours, result->minutes, result->seconds, result->frames};
    result->fps = rate.fps();
    result->drop_frame = rate.drop_frame;
    result->start_seconds = seconds_of_label(label, rate);
    return result;
}

std::optional<LtcResult> decode_ltc_from_audio(const SampleBlock& block, int sample_rate,
                                               double fps) {
    for (const SignalPtr& channel : block.channels) {
        if (!channel) continue;
        std::optional<LtcResult> result = decode_ltc_from_audio(
            std::span<const float>(channel->data(), channel->size()), sample_rate, fps);
        if (result) return result;
    }
    return std::nullopt;
}

std::optional<LtcResult> decode_ltc_from_audio(const SampleBlock& block, int sample_rate) {
    for (const SignalPtr& channel : block.channels) {
        if (!channel) continue;
        std::optional<LtcResult> result = decode_ltc_from_audio(
            std::span<const float>(channel->data(), channel->size()), sample_rate);
        if (result) return result;
    }
    return std::nullopt;
}

std::optional<LtcResult> _parse_ltc_frame(std::span<const std::uint8_t> bits, double fps) {
    if (bits.size() != kFrameBits) return std::nullopt;
    // A binary-coded digit, least significant bit first.
    auto digit = [&](std::size_t first, std::size_t count) {
        int value = 0;
        for (std::size_t k = 0; k < count; ++k) value |= (bits[first + k] & 1) << k;
        return value;
    };
    const int frames = digit(8, 2) * 10 + digit(0, 4);
    const int seconds = digit(24, 3) * 10 + digit(16, 4);
    const int minutes = digit(40, 3) * 10 + digit(32, 4);
    const int hours = digit(56, 2) * 10 + digit(48, 4);
    const double max_frames = fps > 0.0 ? std::floor(fps) : 30.0;
    if (hours > 23 || minutes > 59 || seconds > 59 || frames >= max_frames) return std::nullopt;

    LtcResult result;
    char text[48];  // room for any four ints, so the compiler can see nothing is cut
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", hours, minutes, seconds, frames);
    result.timecode_str = text;
    result.hours = hours;
    result.minutes = minutes;
    result.seconds = seconds;
    result.frames = frames;
    result.fps = fps;
    result.drop_frame = (bits[10] & 1) != 0;
    result.start_seconds = hours * 3600.0 + minutes * 60.0 + seconds + frames / std::max(fps, 1.0);
    return result;
}

}  // namespace corvalo
