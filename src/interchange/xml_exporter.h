#pragma once
// The FCP7 XML export: places every clip of a sync run and the stretch of recording that matches
// it at absolute frames of one sequence, packs them into tracks (one run of video tracks per
// camera), and writes the xmeml document (fcp7_document.h). Clips are placed by their offsets
// alone; drift is not applied. Runs entirely on the calling thread (the UI thread in the window)
// and keeps no state between calls.
#include <QString>
#include <stdexcept>
#include <vector>

#include "engine/records.h"
#include "interchange/fcp7_document.h"

namespace corvalo {

// A sync result entry the export cannot place: no clip path, or a video_info without one of
// duration, fps, width, height, has_audio, channels. Raised before anything is written.
class XmlExportInputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline const QString DEFAULT_SEQUENCE_NAME = QStringLiteral("Corvalo Synced Timeline");

// Builds the layout of sync_results (in the caller's order) and writes it to output_xml_path;
// returns the document text. ffmpeg_path is accepted for the caller's convenience and unused: no
// external program runs. auto_mute disables the camera sound of synced clips; multicam gives
// each camera tag its own run of video tracks. An empty list still gives a complete document (a
// 25 fps 1920x1080 sequence without tracks). Throws XmlExportInputError for a bad entry and
// XmlExportError when the folder or file cannot be written. Blocks on the file write.
QString generate_fcp7_xml(const QString& sequence_name,
                          const std::vector<SyncResultEntry>& sync_results,
                          const QString& output_xml_path, const QString& ffmpeg_path = QString(),
                          bool auto_mute = true, bool multicam = true);

// First-fit interval packing: records sorted by (start_frame, end_frame), stable; each goes to
// the first track (in opening order) whose last item ends no more than one frame after it
// starts, else opens a new track. Records are moved, never copied. Pure.
std::vector<Track> distribute_clips_to_tracks(std::vector<ClipPlacement> clips);

// The placement and packing alone (everything generate_fcp7_xml does before writing), with its
// log lines. Throws XmlExportInputError. Pure apart from logging.
ExportLayout _build_export_layout(const std::vector<SyncResultEntry>& sync_results,
                                  bool auto_mute = true, bool multicam = true);

// Frames of t seconds at rate: t x rate rounded to the nearest integer, halves to even.
std::int64_t _frames(double seconds, double rate);

}  // namespace corvalo
