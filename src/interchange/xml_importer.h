#pragma once
// The FCP7 XML import: reads an FCP7 XML or an FCPXML that an editing application (or our own
// export) wrote, follows every media URL in document order (FCP7's `pathurl` elements, FCPXML's
// `src` of `media-rep` and `asset`) and sorts the files it names into existing
// video clips, existing recordings and paths missing on disk. Any well-formed XML is accepted
// (the DOCTYPE line included); entities declared in a DTD, external ones included, are never
// expanded or fetched. Runs on the calling thread (the UI thread in the window); no shared state.
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace corvalo {

// The two failures the reader reports in its own words, shown to the user as they are:
// "XML файл не найден: <path>" and "Ошибка парсинга XML: <parser message>".
class XmlImportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Local paths, each list in document order and free of repeats.
struct Fcp7Media {
    QStringList video;    // existing files with an extension of VIDEO_EXTS
    QStringList audio;    // existing files with an extension of AUDIO_EXTS
    QStringList missing;  // named in the document, not on disk (any extension)
};

// Documents larger than this are refused (a plain std::runtime_error) before being read.
inline constexpr long long kMaxImportXmlBytes = 256LL * 1024 * 1024;

// Throws XmlImportError for a missing or malformed document, std::runtime_error when the file
// cannot be read or is too large. Blocks on reading the file and on one existence check per
// distinct path.
Fcp7Media parse_fcp7_xml(const QString& xml_path);

}  // namespace corvalo
