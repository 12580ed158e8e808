#pragma once
// The FCP7 XML export: renders the edit plan of a sync run (timeline/edit_plan.h: every clip and
// the stretch of recording that matches it at absolute frames, packed into tracks) as the xmeml
// document (fcp7_document.h). Runs entirely on the calling thread (the UI thread in the window)
// and keeps no state between calls.
#include <QString>
#include <functional>
#include <stdexcept>
#include <vector>

#include "engine/records.h"
#include "interchange/fcp7_document.h"
#include "interchange/timeline/edit_plan.h"

namespace corvalo {

// A sync result entry the export cannot place (see EditPlanInputError). Raised before anything
// is written.
using XmlExportInputError = EditPlanInputError;

inline const QString DEFAULT_SEQUENCE_NAME = QStringLiteral("Corvalo Synced Timeline");

// Builds the layout of sync_results (in the caller's order) and writes it to output_xml_path;
// returns the document text. With ffmpeg_path, a multi-channel recording plays only its live
// channels (each as its own mono item; LTC and silent channels left out) and a clip whose drift
// exceeds half a frame gets a drift-corrected copy of its stretch beside the document
// (drift_corrected_sound.h); without it every channel plays and the drift stays. auto_mute disables
// the camera sound of synced clips; multicam gives each camera tag its own run of video tracks. An
// empty list still gives a complete document (a 25 fps 1920x1080 sequence without tracks). Throws
// XmlExportInputError for a bad entry and XmlExportError when the folder or file cannot be written.
// Blocks on the file write.
QString generate_fcp7_xml(const QString& sequence_name,
                          const std::vector<SyncResultEntry>& sync_results,
                          const QString& output_xml_path, const QString& ffmpeg_path = QString(),
                          bool auto_mute = true, bool multicam = true);

// First-fit interval packing: records sorted by (start_frame, end_frame), stable; each goes to
// the first track (in opening order) whose last item ends no more than one frame after it
// starts, else opens a new track. Records are moved, never copied. Pure.
std::vector<Track> distribute_clips_to_tracks(std::vector<ClipPlacement> clips);

// The FCP7 layout of an edit plan: its clips as placement records in their tracks, file ids in
// the order the clips and their recordings are met. Pure.
// corrected_path names the drift-corrected sound file of a clip whose recording is
// drift_corrected (empty or absent: the recording itself, uncorrected).
ExportLayout _layout_of_plan(const EditPlan& plan,
                             const std::function<QString(const PlannedClip&)>& corrected_path = {});

// The placement and packing alone (everything generate_fcp7_xml does before writing), with its
// log lines: the layout of build_edit_plan. Throws XmlExportInputError. Pure apart from logging.
ExportLayout _build_export_layout(const std::vector<SyncResultEntry>& sync_results,
                                  bool auto_mute = true, bool multicam = true);

// Frames of t seconds at rate: t x rate rounded to the nearest integer, halves to even.
std::int64_t _frames(double seconds, double rate);

}  // namespace corvalo
