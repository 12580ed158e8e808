#pragma once
// The batch's clip stage and the data of the recordings and clips it reads.
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "engine/media_probe.h"
#include "engine/records.h"
#include "engine/search/onset_record.h"
#include "engine/stage_clock.h"
#include "engine/sync_engine.h"
#include "shared/thread_pool.h"

namespace corvalo {

// What the batch prepared for one recording; complete when the clip stage is told it is ready.
struct RecordingData {
    QString path;
    MediaInfo info;
    std::optional<QString> wav;
    // The signals are read from the WAV when needed, never held whole.
    std::shared_ptr<const OnsetRecord> onsets;
    std::optional<std::optional<LtcResult>> timecode;
    std::shared_ptr<const std::vector<float>> preview;
};

struct ClipData {
    QString path;
    MediaInfo info;
    std::optional<QString> wav;
    std::optional<QString> problem;  // why the file cannot be used (from its probe)
    std::optional<QString> extraction_failure;
};

// The clip stage: every pair of a clip and a recording is a task of its own, queued as soon as
// the clip's sound is extracted and the recording analysed, so clip work runs beside the
// extraction and one long clip keeps every worker busy. A clip is decided when its last pair is
// in: its results are weighed in the order of the recordings (the earlier on equal confidence),
// its pairs' reports are sent in that order, and the decided clips are reported in list order.
// A clip with a timecode waits for every recording, since their timecodes decide which are tried
// first; so does a clip without sound that has one.
//
// Threads: recording_ready and clip_ready from any thread, wait() from the batch's. The data of a
// recording is complete when it is declared ready, a clip's when it is; both are only read
// afterwards. Everything else of the stage is guarded by its mutex.
class ClipStage {
  public:
    ClipStage(SyncEngine& engine, ThreadPool& pool, const std::vector<RecordingData>& recordings,
              const std::vector<ClipData>& clips, const BatchProgress& progress, StageClock& clock);
    // Waits for the stage's tasks.
    ~ClipStage();
    ClipStage(const ClipStage&) = delete;
    ClipStage& operator=(const ClipStage&) = delete;

    // Recording a has its data, or will have none (no WAV); once per recording.
    void recording_ready(std::size_t a);
    // Clip v is probed and its extraction done or not needed; once per clip.
    void clip_ready(std::size_t v);
    // Waits for every task (after the last ready call); rethrows a cancel a pair raised.
    void wait();
    // The entries, in list order (absent for a clip that was not decided); after wait().
    std::vector<std::optional<SyncResultEntry>> take_slots();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvalo
