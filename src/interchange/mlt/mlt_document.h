#pragma once
// The MLT XML export: a Shotcut project (".mlt") that Kdenlive can also open, and that melt
// plays. The same placement as the FCP7 timeline, in frames of the sequence rate: a playlist
// per track, blanks before every clip so each stands at its absolute frame; the synced
// pictures on video tracks whose sound is muted (the recorder replaces it), unsynced clips on
// a video track of their own with their sound, the recorder's stretches on audio tracks of
// their own. Every clip has its own producer, so no two tracks seek one decoder. Runs on the
// calling thread; no state between calls.
#include <QString>
#include <vector>

#include "engine/records.h"

namespace corvalo {

// The document text. Throws XmlExportInputError for an entry the timeline cannot place. Pure
// apart from logging.
QString _format_mlt(const std::vector<SyncResultEntry>& sync_results, const QString& title);

// Builds the text and writes it to output_path (folder created when missing; the file replaced
// only when the whole text is written). Returns the text. Throws XmlExportInputError and
// XmlExportError (fcp7_document.h). Blocks on the file write.
QString generate_mlt(const QString& title, const std::vector<SyncResultEntry>& sync_results,
                     const QString& output_path);

}  // namespace corvalo
