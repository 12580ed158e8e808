#include "interchange/xml_importer.h"

namespace corvalo {

Fcp7Media parse_fcp7_xml(const QString&) {
    throw std::runtime_error("the FCP7 XML import is not available yet");
}

QString _pathurl_to_local(const QString&) {
    throw std::runtime_error("the FCP7 XML import is not available yet");
}

}  // namespace corvalo
