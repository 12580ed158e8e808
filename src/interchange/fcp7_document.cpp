#include "interchange/fcp7_document.h"

namespace corvalo {

QString _format_fcp7_document(const ExportLayout&, const QString&) {
    throw std::runtime_error("the FCP7 XML document writer is not available yet");
}

QString write_fcp7_document(const ExportLayout&, const QString&, const QString&) {
    throw std::runtime_error("the FCP7 XML document writer is not available yet");
}

QString format_file_element(const QString&, const QString&, const QString&, bool, double,
                            std::int64_t, int, int, bool, bool, int, int, int, const QString&,
                            QSet<QString>*) {
    throw std::runtime_error("format_file_element is not available yet");
}

QString _xml_escape(const QString&) {
    throw std::runtime_error("_xml_escape is not available yet");
}

QString _sequence_id(const QString&) { throw std::runtime_error("_sequence_id is not available yet"); }

}  // namespace corvalo
