#include "engine/search/correlation_search.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/search/coarse_search.h"
#include "engine/search/direct_sound.h"
#include "engine/search/fine_alignment.h"
#include "engine/search/gap_bound.h"
#include "engine/sync_engine.h"

namespace corvalo {
namespace {

using search::Candidate;
using search::kBelowAnyValue;
using search::PairCandidates;

constexpr std::int64_t kFrame = SyncEngine::SAMPLE_RATE / 100;  // samples per onset frame
// Candidates of two signal pairs this close are one place.
constexpr std::int64_t kSamePlaceFrames = 2;

struct ScoringWeights {
    double coarse;
    double fine;
};

ScoringWeights scoring_weights(const nlohmann::json* profile) {
    const nlohmann::json* w = profile_value(profile, "scoring_weights");
    return {profile_number(w, "coarse_weight", 0.5), profile_number(w, "fine_weight", 0.5)};
}

// One candidate of one clip signal against one recording signal.
struct FineTask {
    std::size_t clip_index;
    std::size_t rec_index;
    Candidate candidate;
    std::optional<search::FinePlan> plan;
    std::optional<search::FineAlignment> result;
};

double score_of(const FineTask& t, const ScoringWeights& w) {
    return t.candidate.value * w.coarse + t.result->value * w.fine;
}

// The largest score a task could reach: |f| <= sqrt(sum probe^2 * sum slice^2) and each
// standardised stretch sums to at most its length, so the fine value is at most
// sqrt(Np * Ns) / Np. A small margin covers single-precision rounding of the correlation.
double score_bound(const FineTask& t, const ScoringWeights& w) {
    const auto np = static_cast<double>(t.plan->length);
    const auto ns = static_cast<double>(t.plan->slice_end - t.plan->slice_start);
    const double fine_max = std::sqrt(np * ns) / std::max(1.0, np) * (1.0 + 1e-3) + 1e-6;
    return t.candidate.value * w.coarse + std::max(0.0, w.fine) * fine_max;
}

bool searched(const ClipAnalysis& clip, const OnsetRecord& rec, std::size_t i, std::size_t j) {
    const ClipSignal& cs = clip.signals[i];
    return !cs.onsets->empty() && !cs.repeats_earlier && !rec.onsets[j]->empty() &&
           !rec.repeats_earlier[j];
}

using PairGrid = std::vector<std::vector<std::optional<PairCandidates>>>;  // [clip][recording]
using SignalPair = std::pair<std::size_t, std::size_t>;                    // clip, recording

struct CoarsePass {
    PairGrid pairs;
    std::vector<SignalPair> waiting;  // left for later: they can only be noise
};

// The coarse pass of every signal pair. When only a match that is not noise matters
// (certain_noise given), a pair whose values can lie only a little above those of the clip signal
// against the first recording signal waits: if that pair is certain noise and so is everything
// the waiting pair could reach, the search ends as noise without it.
CoarsePass coarse_pass(const ClipAnalysis& clip, const OnsetRecord& rec,
                       const std::function<bool(double)>* certain_noise, bool shortcuts) {
    const std::size_t clips = clip.signals.size(), recs = rec.signals.size();
    CoarsePass out{PairGrid(clips, std::vector<std::optional<PairCandidates>>(recs)), {}};
    std::map<SignalPair, double> gaps;  // by recording signal and clip length
    const auto gap = [&](std::size_t reference, std::size_t j, std::size_t nv) {
        auto it = gaps.find({j, nv});
        if (it == gaps.end())
            it = gaps.emplace(SignalPair(j, nv), coarse_gap_bound(rec, reference, j, nv)).first;
        return it->second;
    };
    for (std::size_t i = 0; i < clips; ++i) {
        std::optional<std::size_t> reference;
        for (std::size_t j = 0; j < recs; ++j) {
            if (!searched(clip, rec, i, j)) continue;
            if (certain_noise && reference) {
                const double largest = out.pairs[i][*reference]->largest;
                const std::size_t nv = clip.signals[i].onsets->size();
                if ((*certain_noise)(largest) &&
                    (*certain_noise)(largest + gap(*reference, j, nv))) {
                    out.waiting.emplace_back(i, j);
                    continue;
                }
            }
            out.pairs[i][j] = search::coarse_candidates(clip.signals[i], rec, j, shortcuts);
            if (!reference) reference = j;
        }
    }
    return out;
}

// Every candidate of every signal pair searched that can be aligned, in the order that decides
// ties.
struct FineTasks {
    std::vector<FineTask> tasks;
    double top_coarse = kBelowAnyValue;  // the largest coarse value among them
    std::size_t tries = 0;               // lags searched over all signal pairs
};

FineTasks plan_tasks(const ClipAnalysis& clip, const OnsetRecord& rec, const PairGrid& pairs,
                     bool shortcuts) {
    FineTasks out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const ClipSignal& cs = clip.signals[i];
        search::ClipEnergy energy(*cs.signal);
        for (std::size_t j = 0; j < pairs[i].size(); ++j) {
            if (!pairs[i][j]) continue;
            out.tries += pairs[i][j]->values.count;
            for (const Candidate& c : pairs[i][j]->candidates) {
                FineTask t{i, j, c, std::nullopt, std::nullopt};
                t.plan = search::plan_fine(cs, c.lag * kFrame,
                                           static_cast<std::int64_t>(rec.signals[j]->size()),
                                           energy, clip.limits, shortcuts);
                if (!t.plan) continue;
                out.top_coarse = std::max(out.top_coarse, c.value);
                out.tasks.push_back(std::move(t));
            }
        }
    }
    return out;
}

// The tasks by coarse value, highest first (ties in task order), the first at_most of them (all
// when 0).
std::vector<FineTask*> promising_first(std::vector<FineTask>& tasks, std::size_t at_most) {
    std::vector<FineTask*> order;
    for (FineTask& t : tasks) order.push_back(&t);
    std::stable_sort(order.begin(), order.end(), [](const FineTask* a, const FineTask* b) {
        return a->candidate.value > b->candidate.value;
    });
    if (at_most > 0 && order.size() > at_most) order.resize(at_most);
    return order;
}

// Fine-aligns the most promising candidates first; a candidate that could not beat a score
// already reached can never be the best, whatever the order, so it is not aligned at all.
// at_most: when set, the candidates after that many are never aligned.
void align_promising(std::vector<FineTask>& tasks, const ClipAnalysis& clip, const OnsetRecord& rec,
                     const ScoringWeights& w, std::size_t at_most) {
    std::vector<FineTask*> order = promising_first(tasks, at_most);
    double reached = kBelowAnyValue;
    search::SliceSpectra slices;
    for (auto it = order.begin(); it != order.end(); ++it) {
        FineTask* t = *it;
        if (score_bound(*t, w) < reached) continue;
        const SpectrumCache& probe =
            search::probe_of(*t->plan, *clip.signals[t->clip_index].signal, clip.limits);
        // The next candidate the score reached so far leaves to be aligned: its slice is
        // band-passed with this one's. Should this one's score rule it out after all, it is
        // just not used.
        std::optional<search::SliceSpectra::Ahead> ahead;
        const auto next = std::find_if(
            it + 1, order.end(), [&](const FineTask* u) { return score_bound(*u, w) >= reached; });
        if (next != order.end())
            ahead = search::SliceSpectra::Ahead{rec.signals[(*next)->rec_index].get(),
                                                (*next)->rec_index, &*(*next)->plan};
        const dsp::FloatSpectrum& spectrum =
            slices.get(*rec.signals[t->rec_index], t->rec_index, *t->plan, clip.limits, ahead);
        t->result = search::finish_fine(*t->plan, probe, spectrum);
        reached = std::max(reached, score_of(*t, w));
    }
}

// The candidates of the largest coarse values, at most at_most of them (all when 0), aligned by
// the sketch at `step`; the slices are band-passed two at a time, the probes taken at the step
// once per probe.
void sketch_promising(std::vector<FineTask>& tasks, const ClipAnalysis& clip,
                      const OnsetRecord& rec, std::size_t at_most, std::size_t step) {
    std::vector<FineTask*> order = promising_first(tasks, at_most);
    std::map<std::tuple<std::size_t, std::int64_t, std::int64_t>, SpectrumCache> probes;
    const auto read = [&](const FineTask* t) {
        return search::read_slice(*rec.signals[t->rec_index], *t->plan);
    };
    const auto sketch = [&](FineTask* t, const Signal& slice) {
        const SpectrumCache& probe =
            search::probe_of(*t->plan, *clip.signals[t->clip_index].signal, clip.limits);
        const auto key = std::make_tuple(t->clip_index, t->plan->clip_start, t->plan->length);
        auto it = probes.find(key);
        if (it == probes.end()) {
            it = probes
                     .try_emplace(key, std::make_shared<const Signal>(
                                           search::every_nth(probe.signal(), step)))
                     .first;
        }
        t->result = search::sketch_fine(*t->plan, it->second, slice, step);
    };
    for (std::size_t k = 0; k < order.size(); k += 2) {
        if (k + 1 < order.size()) {
            auto both = band_standardised(read(order[k]), read(order[k + 1]), clip.limits);
            sketch(order[k], both[0]);
            sketch(order[k + 1], both[1]);
        } else {
            sketch(order[k], band_standardised(read(order[k]), clip.limits));
        }
    }
}

BestMatch match_of(const FineTask& t, const ClipAnalysis& clip, const OnsetRecord& rec) {
    return BestMatch{t.result->offset,
                     t.result->peak,
                     t.result->value,
                     t.candidate.value,
                     t.result->peak < 0,
                     clip.signals[t.clip_index].signal,
                     rec.signals[t.rec_index],
                     clip.limits,
                     t.result->measured_at,
                     false,
                     ChanceLevel{},
                     false};
}

// A fine match taken to the direct sound: moved where the whitened correlation finds it earlier,
// its polarity from the direct sound alone.
void to_direct_sound(BestMatch& match, const search::FinePlan& plan, const BandLimits& limits) {
    if (const std::optional<DirectSound> direct = direct_sound_of(
            *match.clip_signal, *match.recording_signal, static_cast<std::size_t>(plan.clip_start),
            static_cast<std::size_t>(plan.length), match.offset, limits)) {
        match.offset = direct->offset;
        match.polarity_reversed = direct->polarity_reversed;
        match.polarity_of_direct_sound = true;
    }
}

// The winner's chance level: its place as every signal pair sees it, the clearest of them.
ChanceLevel chance_of(const FineTask& winner, const FineTasks& planned, const ClipAnalysis& clip) {
    ChanceLevel chance;
    for (const FineTask& t : planned.tasks) {
        if (std::llabs(t.candidate.lag - winner.candidate.lag) > kSamePlaceFrames) continue;
        chance.score = std::max(chance.score,
                                chance_score(t.candidate.value, t.candidate.chance, planned.tries));
    }
    chance.clip_events = onset_events(*clip.signals[winner.clip_index].onsets);
    return chance;
}

// The largest chance level any place could have: every place's is the largest of its tasks'
// scores, so the largest over all tasks, with the most events of a clip signal searched.
ChanceLevel clearest_chance_of(const FineTasks& planned, const ClipAnalysis& clip) {
    ChanceLevel clearest;
    std::vector<bool> signal_searched(clip.signals.size(), false);
    for (const FineTask& t : planned.tasks) {
        clearest.score = std::max(
            clearest.score, chance_score(t.candidate.value, t.candidate.chance, planned.tries));
        signal_searched[t.clip_index] = true;
    }
    for (std::size_t i = 0; i < clip.signals.size(); ++i) {
        if (signal_searched[i])
            clearest.clip_events =
                std::max(clearest.clip_events, onset_events(*clip.signals[i].onsets));
    }
    return clearest;
}

// The aligned task of the highest score, the first on ties.
std::optional<BestMatch> winner_of(const FineTasks& planned, const ClipAnalysis& clip,
                                   const OnsetRecord& rec, const ScoringWeights& w) {
    const FineTask* winner = nullptr;
    double best_score = kBelowAnyValue;
    for (const FineTask& t : planned.tasks) {
        if (!t.result) continue;
        const double score = score_of(t, w);
        if (score > best_score) {
            winner = &t;
            best_score = score;
        }
    }
    if (!winner) return std::nullopt;
    BestMatch best = match_of(*winner, clip, rec);
    best.chance = chance_of(*winner, planned, clip);
    best.clearest_chance = clearest_chance_of(planned, clip);
    to_direct_sound(best, *winner->plan, clip.limits);
    return best;
}

// Whether every candidate, were it the winner, would have a chance level that by_chance rejects.
bool every_place_by_chance(const FineTasks& planned, const ClipAnalysis& clip,
                           const std::function<bool(const ChanceLevel&)>& by_chance) {
    return std::all_of(planned.tasks.begin(), planned.tasks.end(),
                       [&](const FineTask& t) { return by_chance(chance_of(t, planned, clip)); });
}

BestMatch noise_match(double top_coarse) {
    BestMatch noise;
    noise.coarse_value = top_coarse;
    noise.certain_noise = true;
    return noise;
}

}  // namespace

std::optional<BestMatch> onset_correlation_search(
    const ClipAnalysis& clip, const OnsetRecord& rec, const nlohmann::json* profile,
    const std::function<bool(double)>& certain_noise, const SearchOptions& options,
    const std::function<bool(const ChanceLevel&)>& by_chance) {
    const ScoringWeights weights = scoring_weights(profile);
    const bool noise_ends = certain_noise && options.shortcuts;
    CoarsePass coarse =
        coarse_pass(clip, rec, noise_ends ? &certain_noise : nullptr, options.shortcuts);
    FineTasks planned = plan_tasks(clip, rec, coarse.pairs, options.shortcuts);
    // The winner's coarse value is at most the largest one: when even that one can only be
    // rejected as noise, whatever the fine value, nothing more is computed. The waiting pairs
    // cannot change that; otherwise they are searched now.
    if (!planned.tasks.empty() && noise_ends && certain_noise(planned.top_coarse))
        return noise_match(planned.top_coarse);
    if (!coarse.waiting.empty()) {
        for (const auto& [i, j] : coarse.waiting)
            coarse.pairs[i][j] =
                search::coarse_candidates(clip.signals[i], rec, j, options.shortcuts);
        planned = plan_tasks(clip, rec, coarse.pairs, options.shortcuts);
    }
    // The winner's chance level depends on the coarse pass alone: when none of the candidates
    // could stand clear of chance, no fine value can make the winner accepted.
    if (!planned.tasks.empty() && noise_ends && by_chance &&
        every_place_by_chance(planned, clip, by_chance))
        return noise_match(planned.top_coarse);
    if (options.sketch_step > 1)
        sketch_promising(planned.tasks, clip, rec, options.aligned_at_most, options.sketch_step);
    else
        align_promising(planned.tasks, clip, rec, weights, options.aligned_at_most);
    return winner_of(planned, clip, rec, weights);
}

std::optional<BestMatch> fine_match_at(const ClipAnalysis& clip, const OnsetRecord& rec,
                                       std::size_t clip_signal, std::size_t rec_signal,
                                       double offset) {
    const ClipSignal& cs = clip.signals.at(clip_signal);
    if (!cs.probe) return std::nullopt;
    search::ClipEnergy energy(*cs.signal);
    const auto base = static_cast<std::int64_t>(std::llround(offset * SyncEngine::SAMPLE_RATE));
    FineTask t{clip_signal, rec_signal, Candidate{}, std::nullopt, std::nullopt};
    t.plan =
        search::plan_fine(cs, base, static_cast<std::int64_t>(rec.signals.at(rec_signal)->size()),
                          energy, clip.limits, true);
    if (!t.plan) return std::nullopt;
    search::SliceSpectra slices;
    t.result =
        search::finish_fine(*t.plan, search::probe_of(*t.plan, *cs.signal, clip.limits),
                            slices.get(*rec.signals[rec_signal], rec_signal, *t.plan, clip.limits));
    BestMatch match = match_of(t, clip, rec);
    to_direct_sound(match, *t.plan, clip.limits);
    return match;
}

}  // namespace corvalo
