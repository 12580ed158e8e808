// Verification of a match against its own pair's null (see verification.h).
#include "engine/search/verification.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/sync_engine.h"

namespace corvalo {
namespace {

constexpr std::int64_t kRate = SyncEngine::SAMPLE_RATE;
constexpr std::int64_t kBlock = kRate / 2;     // samples per block
constexpr std::int64_t kFrame = kRate / 1000;  // samples per envelope frame (1 ms)
constexpr std::int64_t kShift = kRate / 4;     // the decoys' shift within a block's stretch
constexpr std::int64_t kPad = kRate / 10;      // filter run-in on each side
constexpr std::int64_t kShiftFrames = kShift / kFrame;
constexpr std::int64_t kSmoothFrames = 12;  // half-width of the slower course removed (25 ms)
constexpr std::size_t kMaxBlocks = 64;
constexpr std::size_t kMinBlocks = 4;  // two seconds of overlap at least
constexpr double kFalseAlarm = 1e-4;   // per pair, over every placement the search chose among
constexpr std::int64_t kPolarityLags = kRate / 1000;  // 1 ms each side
constexpr std::size_t kPolarityBlocks = 16;
constexpr std::size_t kPolarityDecoys = 24;
constexpr double kClearlyAbove = 1.5;  // inverted peak over upright peak
constexpr double kSilent = 1e-7;       // envelope level of digital silence
// A recording that resembles itself: decoys that are repeats of the matched sound.
constexpr std::size_t kRivalBlocks = 16;  // blocks needed to judge the match against its rivals
constexpr std::size_t kRivals = 5;        // the strongest decoys it must beat block by block
constexpr double kStandsOut = 3.0;        // z over the decoys' mean of a match worth comparing
constexpr double kAsGood = 2.0;           // paired t under which a rival is as good as the match

// Samples [start, start + n) of a signal, zeros outside it, band-passed.
template <class Read>
Signal band_stretch(const Read& read, std::int64_t size, std::int64_t start, std::int64_t n,
                    double low, double high) {
    const std::int64_t from = start - kPad, to = start + n + kPad;
    Signal raw(static_cast<std::size_t>(to - from), 0.0f);
    const std::int64_t lo = std::max<std::int64_t>(0, from), hi = std::min(size, to);
    if (hi > lo) {
        read(lo, std::span<float>(raw).subspan(static_cast<std::size_t>(lo - from),
                                               static_cast<std::size_t>(hi - lo)));
    }
    const Signal band = SyncEngine::_bandpass(raw, low, high, SyncEngine::SAMPLE_RATE);
    return Signal(band.begin() + kPad, band.begin() + kPad + n);
}

// The fine envelope: RMS per 1 ms frame, its course over 25 ms taken away.
std::vector<double> fine_envelope(std::span<const float> x) {
    const std::size_t frames = x.size() / static_cast<std::size_t>(kFrame);
    std::vector<double> rms(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        double s = 0.0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(kFrame); ++i) {
            const double v = x[f * static_cast<std::size_t>(kFrame) + i];
            s += v * v;
        }
        rms[f] = std::sqrt(s / static_cast<double>(kFrame));
    }
    std::vector<double> prefix(frames + 1, 0.0);
    for (std::size_t f = 0; f < frames; ++f) prefix[f + 1] = prefix[f] + rms[f];
    std::vector<double> fine(frames);
    const auto half = static_cast<std::size_t>(kSmoothFrames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t lo = f >= half ? f - half : 0, hi = std::min(frames, f + half + 1);
        fine[f] = rms[f] - (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
    }
    // A side without sound has no structure, whatever its rounding noise.
    if (frames == 0 || prefix[frames] / static_cast<double>(frames) < kSilent)
        std::fill(fine.begin(), fine.end(), 0.0);
    return fine;
}

// A block of the clip and its recording stretch around the placement.
struct Block {
    std::int64_t start = 0;        // clip sample
    Signal clip;                   // kBlock band-passed samples
    Signal rec;                    // kBlock + 2 kShift, the placement at kShift
    std::vector<double> clip_env;  // centred, unit norm (all 0 without structure)
    std::vector<double> rec_env;   // the fine envelope of rec
    std::vector<double> rec_rev;   // the same, time-reversed
};

// Centred and scaled to unit norm; all 0 when flat.
void unit(std::vector<double>& x) {
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= std::max<double>(1.0, static_cast<double>(x.size()));
    double norm = 0.0;
    for (double& v : x) {
        v -= mean;
        norm += v * v;
    }
    norm = std::sqrt(norm);
    for (double& v : x) v = norm > 1e-12 ? v / norm : 0.0;
}

// Pearson correlation of a unit clip envelope with rec[start, start + n); 0 when flat.
double correlation(const std::vector<double>& unit_clip, const std::vector<double>& rec,
                   std::int64_t start) {
    double sum = 0.0, sum_sq = 0.0, dot = 0.0;
    for (std::size_t i = 0; i < unit_clip.size(); ++i) {
        const double r = rec[static_cast<std::size_t>(start) + i];
        sum += r;
        sum_sq += r * r;
        dot += unit_clip[i] * r;
    }
    const double centred = sum_sq - sum * sum / static_cast<double>(unit_clip.size());
    return centred > 1e-18 ? dot / std::sqrt(centred) : 0.0;
}

// Clip sample starts of the blocks spread evenly over the overlap.
std::vector<std::int64_t> block_starts(std::int64_t clip_size, std::int64_t rec_size,
                                       const Placement& at, std::size_t max_blocks) {
    const double scale = 1.0 + at.drift_rate;
    const double origin = at.offset * kRate;  // recording sample of clip sample 0
    const auto c0 = static_cast<std::int64_t>(std::max(0.0, std::ceil(-origin / scale)));
    const auto c1 = static_cast<std::int64_t>(
        std::min(static_cast<double>(clip_size),
                 std::floor((static_cast<double>(rec_size) - origin) / scale)) -
        static_cast<double>(kBlock));
    std::vector<std::int64_t> starts;
    if (c1 < c0) return starts;
    const std::size_t fit = static_cast<std::size_t>((c1 - c0) / kBlock) + 1;
    const std::size_t n = std::min(fit, max_blocks);
    for (std::size_t b = 0; b < n; ++b) {
        const double step =
            n == 1 ? 0.0 : static_cast<double>(c1 - c0) / static_cast<double>(n - 1);
        starts.push_back(c0 +
                         static_cast<std::int64_t>(std::llround(step * static_cast<double>(b))));
    }
    return starts;
}

std::vector<Block> make_blocks(std::span<const float> clip, const SignalSource& recording,
                               const Placement& at, double low, double high,
                               std::size_t max_blocks) {
    const auto clip_size = static_cast<std::int64_t>(clip.size());
    const auto rec_size = static_cast<std::int64_t>(recording.size());
    const auto read_clip = [&](std::int64_t s, std::span<float> out) {
        std::copy_n(clip.begin() + s, out.size(), out.begin());
    };
    const auto read_rec = [&](std::int64_t s, std::span<float> out) {
        recording.read(static_cast<std::size_t>(s), out);
    };
    std::vector<Block> blocks;
    for (const std::int64_t s : block_starts(clip_size, rec_size, at, max_blocks)) {
        const auto r = static_cast<std::int64_t>(
            std::llround(at.offset * kRate + static_cast<double>(s) * (1.0 + at.drift_rate)));
        Block b;
        b.start = s;
        b.clip = band_stretch(read_clip, clip_size, s, kBlock, low, high);
        b.rec = band_stretch(read_rec, rec_size, r - kShift, kBlock + 2 * kShift, low, high);
        b.clip_env = fine_envelope(b.clip);
        unit(b.clip_env);
        b.rec_env = fine_envelope(b.rec);
        b.rec_rev.assign(b.rec_env.rbegin(), b.rec_env.rend());
        blocks.push_back(std::move(b));
    }
    return blocks;
}

struct MeanSd {
    double mean = 0.0;
    double sd = 0.0;
};
MeanSd mean_sd(const std::vector<double>& x) {
    if (x.size() < 2) return {};
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    double ss = 0.0;
    for (double v : x) ss += (v - mean) * (v - mean);
    return {mean, std::sqrt(ss / static_cast<double>(x.size() - 1))};
}

// A decoy pairs clip block i with recording block (i + k) mod n, forward (k > 0) or
// time-reversed, shifted by `shift` envelope frames.
struct Decoy {
    std::size_t k;
    bool reversed;
    std::int64_t shift;
};
std::vector<Decoy> decoys_of(std::size_t blocks) {
    std::vector<Decoy> out;
    for (const bool reversed : {false, true}) {
        for (std::size_t k = reversed ? 0 : 1; k < blocks; ++k) {
            for (const std::int64_t shift : {-kShiftFrames, std::int64_t{0}, kShiftFrames})
                out.push_back({k, reversed, shift});
        }
    }
    return out;
}

// A decoy's block correlations.
struct DecoyBlocks {
    Decoy decoy;
    double mean;
    std::vector<double> blocks;
};

// Paired t of the match's block correlations over a rival's: how much better the match is, in
// units of the measure's own noise.
double paired_t(const std::vector<double>& match, const std::vector<double>& rival) {
    std::vector<double> d;
    for (std::size_t i = 0; i < match.size(); ++i) d.push_back(match[i] - rival[i]);
    const MeanSd m = mean_sd(d);
    if (!(m.sd > 0.0)) return m.mean > 0.0 ? 1e9 : 0.0;
    return m.mean / (m.sd / std::sqrt(static_cast<double>(d.size())));
}

// How far a score stands above the bulk of the decoys, the repeats of the matched sound left
// out: from their median and their median absolute deviation (as a normal spread).
double bulk_z(double score, const std::vector<DecoyBlocks>& decoys) {
    std::vector<double> means;
    for (const DecoyBlocks& d : decoys) means.push_back(d.mean);
    const auto median = [](std::vector<double> x) {
        std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2), x.end());
        return x[x.size() / 2];
    };
    const double centre = median(means);
    for (double& m : means) m = std::fabs(m - centre);
    const double spread = 1.4826 * median(means);
    return spread > 0.0 ? (score - centre) / spread : 0.0;
}

// Where a forward decoy would place the clip (recording seconds of clip sample 0): as most of
// its blocks lie, k blocks later or, when most wrap around, n - k blocks earlier.
double rival_offset(const Decoy& d, const std::vector<Block>& blocks, const Placement& at) {
    const std::size_t n = blocks.size();
    const double step = 2 * d.k > n ? -static_cast<double>(blocks[n - d.k].start - blocks[0].start)
                                    : static_cast<double>(blocks[d.k].start - blocks[0].start);
    return at.offset + (step * (1.0 + at.drift_rate) + static_cast<double>(d.shift * kFrame)) /
                           static_cast<double>(kRate);
}

// A recording that resembles itself (a loop, a chorus, an exact cut of music that repeats) has
// decoys that are repeats of the matched sound: they widen the null, so a true match may fall
// short of it, and they are other places the clip could be. The match is taken when it beats
// the strongest of them block by block at the threshold the search's choice needs (over enough
// blocks for that to mean as much); it is ambiguous when a forward decoy, a real place, is as good
// within that noise and both stand above the bulk of the decoys as a confirmed match stands above
// all of them.
void judge_rivals(Verification& v, const std::vector<double>& at_match,
                  std::vector<DecoyBlocks>& decoys, const std::vector<Block>& blocks,
                  const Placement& at) {
    if (!(v.null_sd > 0.0) || v.z < kStandsOut || decoys.empty()) return;
    std::stable_sort(decoys.begin(), decoys.end(),
                     [](const DecoyBlocks& a, const DecoyBlocks& b) { return a.mean > b.mean; });
    const DecoyBlocks& strongest = decoys.front();
    v.rival_t = paired_t(at_match, strongest.blocks);
    if (!strongest.decoy.reversed && std::fabs(v.rival_t) < kAsGood &&
        bulk_z(strongest.mean, decoys) >= v.needed && bulk_z(v.score, decoys) >= v.needed) {
        v.confirmed = false;
        v.ambiguous = true;
        v.rival_offset = rival_offset(strongest.decoy, blocks, at);
        return;
    }
    if (v.confirmed || blocks.size() < kRivalBlocks) return;
    double weakest_lead = v.rival_t;
    for (std::size_t r = 1; r < std::min(kRivals, decoys.size()); ++r)
        weakest_lead = std::min(weakest_lead, paired_t(at_match, decoys[r].blocks));
    v.rival_t = weakest_lead;
    v.confirmed = v.over_repeats = weakest_lead >= v.needed;
}

}  // namespace

double needed_significance(double placements) {
    // The z that the largest of `placements` standard normal draws exceeds with probability
    // kFalseAlarm: n phi(z) / z = alpha, by fixed-point steps.
    const double n = std::max(placements, 2.0);
    double z = std::sqrt(2.0 * std::log(n / kFalseAlarm));
    for (int i = 0; i < 8; ++i)
        z = std::sqrt(2.0 * std::log(n / (kFalseAlarm * z * std::sqrt(2.0 * M_PI))));
    return z;
}

Verification verify_placement(std::span<const float> clip, const SignalSource& recording,
                              const Placement& at, double band_low, double band_high,
                              double placements) {
    Verification v;
    v.needed = needed_significance(placements);
    const std::vector<Block> blocks =
        make_blocks(clip, recording, at, band_low, band_high, kMaxBlocks);
    v.blocks = blocks.size();
    if (blocks.size() < kMinBlocks) return v;
    const double nb = static_cast<double>(blocks.size());
    std::vector<double> at_match;
    for (const Block& b : blocks) {
        const double c = correlation(b.clip_env, b.rec_env, kShiftFrames);
        v.score += c / nb;
        if (c != 0.0) ++v.structured;
        at_match.push_back(c);
    }
    std::vector<double> null;
    std::vector<DecoyBlocks> decoys;
    for (const Decoy& d : decoys_of(blocks.size())) {
        DecoyBlocks db{d, 0.0, {}};
        double s = 0.0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& other = blocks[(i + d.k) % blocks.size()];
            const double c =
                correlation(blocks[i].clip_env, d.reversed ? other.rec_rev : other.rec_env,
                            kShiftFrames + d.shift);
            s += c;
            db.blocks.push_back(c);
        }
        null.push_back(s / nb);
        db.mean = s / nb;
        decoys.push_back(std::move(db));
    }
    const MeanSd n = mean_sd(null);
    v.decoys = null.size();
    v.null_mean = n.mean;
    v.null_sd = n.sd;
    if (n.sd > 0.0) v.z = (v.score - n.mean) / n.sd;
    v.confirmed = n.sd > 0.0 && v.z >= v.needed;
    judge_rivals(v, at_match, decoys, blocks, at);
    return v;
}

Polarity judge_polarity(std::span<const float> clip, const SignalSource& recording,
                        const Placement& at, double band_low, double band_high) {
    Polarity p;
    const double needed = needed_significance(2.0 * (2 * kPolarityLags + 1));
    const std::vector<Block> blocks =
        make_blocks(clip, recording, at, band_low, band_high, kPolarityBlocks);
    if (blocks.size() < 2) return p;
    // Mean over blocks of the waveform correlation of each clip block with recording block
    // (i + k) mod n, reversed or not, at lags -1 ms .. +1 ms around its placement.
    const auto curve = [&](std::size_t k, bool reversed) {
        std::vector<double> c(static_cast<std::size_t>(2 * kPolarityLags + 1), 0.0);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Signal& x = blocks[i].clip;
            Signal y = blocks[(i + k) % blocks.size()].rec;
            if (reversed) std::reverse(y.begin(), y.end());
            double xx = 0.0;
            for (float v : x) xx += static_cast<double>(v) * v;
            for (std::int64_t l = -kPolarityLags; l <= kPolarityLags; ++l) {
                double xy = 0.0, yy = 0.0;
                for (std::size_t t = 0; t < x.size(); ++t) {
                    const double w = y[static_cast<std::size_t>(kShift + l) + t];
                    xy += x[t] * w;
                    yy += w * w;
                }
                if (xx > 0.0 && yy > 0.0) {
                    c[static_cast<std::size_t>(l + kPolarityLags)] +=
                        xy / std::sqrt(xx * yy) / static_cast<double>(blocks.size());
                }
            }
        }
        return c;
    };
    const std::vector<double> at_match = curve(0, false);
    p.upright = std::max(0.0, *std::max_element(at_match.begin(), at_match.end()));
    p.inverted = std::max(0.0, -*std::min_element(at_match.begin(), at_match.end()));
    std::vector<double> null;
    for (const Decoy& d : decoys_of(blocks.size())) {
        if (d.shift != 0 || null.size() == kPolarityDecoys) continue;
        double largest = 0.0;
        for (const double v : curve(d.k, d.reversed)) largest = std::max(largest, std::fabs(v));
        null.push_back(largest);
    }
    const MeanSd n = mean_sd(null);
    p.null_mean = n.mean;
    p.null_sd = n.sd;
    p.reversed = n.sd > 0.0 && (p.inverted - n.mean) / n.sd >= needed &&
                 p.inverted >= kClearlyAbove * p.upright;
    return p;
}

}  // namespace corvalo
