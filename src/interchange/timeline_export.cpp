/*
 * Chooses a timeline writer from the output path's extension and hands it the sync results
 * unchanged; an unknown or absent extension falls to FCP7 XML.
 */
#include "interchange/timeline_export.h"

#include <QFileInfo>

#include "interchange/fcpxml/fcpxml_document.h"
#include "interchange/mlt/mlt_document.h"
#include "interchange/xml_exporter.h"

namespace corvalo {

TimelineFormat timeline_format_for(const QString& output_path) {
    // suffix() takes what follows the last dot, so "cut.v2.MLT" gives "mlt".
    const QString suffix = QFileInfo(output_path).suffix().toLower();
    if (suffix == QLatin1String("fcpxml")) return TimelineFormat::Fcpxml;
    if (suffix == QLatin1String("mlt")) return TimelineFormat::Mlt;
    return TimelineFormat::Fcp7;
}

QString export_timeline(const QString& sequence_name,
                        const std::vector<SyncResultEntry>& sync_results,
                        const QString& output_path, const QString& ffmpeg_path) {
    switch (timeline_format_for(output_path)) {
        case TimelineFormat::Fcpxml:
            return generate_fcpxml(sequence_name, sync_results, output_path, ffmpeg_path);
        case TimelineFormat::Mlt:
            return generate_mlt(sequence_name, sync_results, output_path, ffmpeg_path);
        // Leaves the switch for the shared return below; with no default label, compilers can warn
        // when a new format is not handled.
        case TimelineFormat::Fcp7:
            break;
    }
    return generate_fcp7_xml(sequence_name, sync_results, output_path, ffmpeg_path);
}

}  // namespace corvalo
