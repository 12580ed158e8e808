// The FCP7 XML import on arbitrary documents: every input gives sorted lists or one of the
// reader's errors. The pathurl decoding runs on the same bytes as text.
#include <cstdint>
#include <exception>

#include "fuzz_input.h"
#include "interchange/pathurl.h"
#include "interchange/xml_importer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)corvalo::_pathurl_to_local(
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QString path = corvalo::fuzz::write_input(data, size, ".xml");
    try {
        (void)corvalo::parse_fcp7_xml(path);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
