#pragma once
// The MLT XML export: a Shotcut project (".mlt") that Kdenlive can also open, and that melt
// plays. The edit plan (timeline/edit_plan.h) that the FCP7 and FCPXML timelines render too, in
// frames of the sequence rate: a playlist per track, blanks before every clip so each stands at
// its absolute frame; the synced pictures on video tracks whose sound is muted (the recorder
// replaces it), unsynced clips on a video track of their own with their sound, the recorder's
// stretches on audio tracks of their own, each playing only the channels the plan uses (a
// stereo file's through MLT's channel map; a file of more channels, which MLT mixes down before
// any filter, through the stretch written beside the document, as is a stretch whose drift is
// corrected; without FFmpeg MLT's timewarp plays it at the plan's speed). Every clip has its own
// producer, so no two tracks seek one decoder. Runs on the calling thread; no state between
// calls.
#include <QString>
#include <functional>
#include <vector>

#include "engine/records.h"
#include "interchange/timeline/edit_plan.h"

namespace corvalo {

// Writes the sound of one item of a clip's stretch (stretch: the recording's part to play, its
// channels_used those of the item, source_in at the item's first frame) and returns the file's
// path; `part` names the item's channels ("_ch2", "_ch1-2"). Throws XmlExportError.
using MltSoundWriter = std::function<QString(const PlannedClip& clip,
                                             const PlannedRecording& stretch, const QString& part)>;

// The document text of a plan. Stretches whose channels MLT cannot pick and drift-corrected
// ones go through write_sound; without it they play every channel, retimed by MLT. Pure apart
// from write_sound.
QString _format_mlt(const EditPlan& plan, const QString& title, const MltSoundWriter& write_sound);
// The same for the plan of sync_results, every channel played. Throws XmlExportInputError for an
// entry the timeline cannot place. Pure apart from logging.
QString _format_mlt(const std::vector<SyncResultEntry>& sync_results, const QString& title);

// "_ch" and the 1-based channel numbers joined by "-"; empty for none (every channel). Pure.
QString _channels_part(const std::vector<int>& channels);

// Builds the text and writes it to output_path (folder created when missing; the file replaced
// only when the whole text is written). Returns the text. With ffmpeg_path, each recording plays
// only its live channels (timecode and silent channels left out); for a drift-corrected stretch
// and a recording of more than two channels that leaves some out, each item's sound is written to
// "<document stem>_sound/<clip number>_<clip stem>_ch<N>.wav" beside it. Throws
// XmlExportInputError and XmlExportError (fcp7_document.h). Blocks on FFmpeg and the file write.
QString generate_mlt(const QString& title, const std::vector<SyncResultEntry>& sync_results,
                     const QString& output_path, const QString& ffmpeg_path = QString());

}  // namespace corvalo
