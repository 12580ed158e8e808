#include "interchange/xml_exporter.h"

#include <cmath>

namespace corvalo {

std::int64_t _frames(double seconds, double rate) {
    return static_cast<std::int64_t>(std::nearbyint(seconds * rate));
}

std::vector<Track> distribute_clips_to_tracks(std::vector<ClipPlacement>) {
    throw std::runtime_error("distribute_clips_to_tracks is not available yet");
}

ExportLayout _build_export_layout(const std::vector<SyncResultEntry>&, bool, bool) {
    throw std::runtime_error("the FCP7 XML export is not available yet");
}

QString generate_fcp7_xml(const QString&, const std::vector<SyncResultEntry>&, const QString&,
                          const QString&, bool, bool) {
    throw std::runtime_error("the FCP7 XML export is not available yet");
}

}  // namespace corvalo
