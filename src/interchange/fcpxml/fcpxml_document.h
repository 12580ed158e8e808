#pragma once
// The FCPXML export (version 1.10: Final Cut Pro 10.6 and later, DaVinci Resolve 17 and later):
// the edit plan (timeline/edit_plan.h) that the FCP7 and MLT timelines render too, written as
// - resources: a format per frame size and rate, an asset per media file (absolute file:// URL,
//   its start at the file's own timecode when it carries one);
// - an event holding one synchronized clip per synced camera clip (the picture, with the
//   recorder's live channels connected below it at the found offset, to the sample, and the
//   camera's own sound kept but switched off; a keyword and a note saying how it was synced)
//   and every unsynced clip with the keyword "Corvalo: not synced" and the reason as its note;
// - a project whose sequence holds every synchronized clip at its absolute place, one lane per
//   video track of the plan.
// Times are exact rationals: the picture on frame boundaries of its own rate, the sound on
// sample boundaries; a drift-corrected stretch plays through a linear time map at the plan's
// speed. Runs on the calling thread; no state between calls.
#include <QString>
#include <vector>

#include "engine/records.h"
#include "interchange/timeline/edit_plan.h"

namespace corvalo {

// The document text of an edit plan (lines joined by "\n"). Pure.
QString _format_fcpxml(const EditPlan& plan, const QString& sequence_name);
// The same for the plan of sync_results, every channel of each recording played. Throws
// XmlExportInputError for an entry the timeline cannot place. Pure apart from logging.
QString _format_fcpxml(const std::vector<SyncResultEntry>& sync_results,
                       const QString& sequence_name);

// Builds the text and writes it to output_path (folder created when missing; the file replaced
// only when the whole text is written). Returns the text. With ffmpeg_path, a multi-channel
// recording plays only its live channels (timecode and silent channels switched off). Throws
// XmlExportInputError and XmlExportError (fcp7_document.h). Blocks on FFmpeg and the file write.
QString generate_fcpxml(const QString& sequence_name,
                        const std::vector<SyncResultEntry>& sync_results,
                        const QString& output_path, const QString& ffmpeg_path = QString());

// The asset URL of a local file: "file://" and the absolute path, percent-encoded as UTF-8
// ("/media/Take 1 & 2.wav" gives "file:///media/Take%201%20%26%202.wav"). Pure.
QString _fcpxml_url(const QString& path);

}  // namespace corvalo
