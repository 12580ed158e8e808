#pragma once
// The three timeline formats the results can be written as, chosen by the output file's
// extension: ".fcpxml" FCPXML (Final Cut Pro, DaVinci Resolve), ".mlt" MLT XML (Shotcut,
// Kdenlive), anything else FCP7 XML (Premiere Pro, DaVinci Resolve). Runs on the calling thread.
#include <QString>
#include <vector>

#include "engine/records.h"

namespace corvalo {

enum class TimelineFormat { Fcp7, Fcpxml, Mlt };

// By the extension, case-insensitive. Pure.
TimelineFormat timeline_format_for(const QString& output_path);

// Writes sync_results in the format the path names (FCP7 XML with the camera sound of synced
// clips muted and one run of video tracks per camera) and returns the document text. With
// ffmpeg_path, recordings play their live channels only and drift corrections that need sound
// written beside the timeline get it. Throws XmlExportInputError and XmlExportError. Blocks on
// FFmpeg and the file write.
QString export_timeline(const QString& sequence_name,
                        const std::vector<SyncResultEntry>& sync_results,
                        const QString& output_path, const QString& ffmpeg_path = QString());

}  // namespace corvalo
