/*
 * Converts between a file name's bytes and a QString that can carry bytes which are not UTF-8, and
 * queries the file system by names held that way. Decoding asks utf8_sequence_length where each
 * character ends and escapes what fits none; encoding reverses that, and the POSIX stat helpers
 * encode just before their system call. The JSON pair puts percent encoding on top of the same two
 * conversions. Under _WIN32 Qt's own calls replace the POSIX half, while the path, display and
 * JSON functions are shared.
 */
#include "shared/file_names.h"

#include <QDir>
#include <QFileInfo>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace corvalo {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // byte b (0x80..0xFF) stands as U+DC00 + b

bool is_escaped_byte(QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; }

// True when path[i] stands for a raw byte: an escape, not the low half of a surrogate pair.
bool raw_byte_at(const QString& path, qsizetype i) {
    // A low surrogate can fall in the escape range as part of an ordinary character: U+1F480 is
    // D83D DC80. Without the look back, its second half would be written out as the byte 0x80.
    return is_escaped_byte(path[i]) && !(i > 0 && path[i - 1].isHighSurrogate());
}

// The code point of the well-formed sequence of n bytes at i.
char32_t utf8_code_point(const QByteArray& bytes, qsizetype i, qsizetype n) {
    // Indexed by sequence length, so entry 0 is never used. For E2 82 AC the lead gives 2, then c
    // becomes 0x82, then 0x20AC.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = static_cast<unsigned char>(bytes[i]) & kLeadMask[n];
    for (qsizetype k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    return c;
}

#ifndef _WIN32
// Any failure reads as false to the callers, a folder that may not be searched as much as an
// absent file; a link whose target is gone fails too.
bool stat_path(const QString& path, struct stat& st) {
    return ::stat(encode_file_name(path).constData(), &st) == 0;
}
#endif

}  // namespace

qsizetype utf8_sequence_length(const QByteArray& bytes, qsizetype i) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    qsizetype length = 0;
    // Only the second byte has a range that depends on the lead: E0 80 is refused because E0 needs
    // A0 to BF after it.
    unsigned char second_min = 0x80, second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_min = 0xA0;  // overlong
        if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_min = 0x90;  // overlong
        if (lead == 0xF4) second_max = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end when a name stops
    // inside a character.
    if (i + length > bytes.size()) return 0;
    if (at(i + 1) < second_min || at(i + 1) > second_max) return 0;
    for (qsizetype k = 2; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

#ifndef _WIN32
QString decode_file_name(const QByteArray& bytes) {
    QString path;
    path.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype n = utf8_sequence_length(bytes, i);
        const char32_t code_point = n > 0 ? utf8_code_point(bytes, i, n) : 0;
        // Only bytes from 0x80 up give 0, so the escape lands in U+DC80 to U+DCFF. One byte is
        // consumed and the next is tried as a new lead: a cut-short E2 82 becomes two escapes.
        if (n == 0) {
            path +=
                QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
            ++i;
        } else {
            // Decoded here, not by QString::fromUtf8 or fromUcs4, which drop a U+FEFF at the start
            // of what they are given: a name holding one would lose it.
            if (QChar::requiresSurrogates(code_point)) {
                path += QChar(QChar::highSurrogate(code_point));
                path += QChar(QChar::lowSurrogate(code_point));
            } else {
                path += QChar(static_cast<char16_t>(code_point));
            }
            i += n;
        }
    }
    return path;
}

QByteArray encode_file_name(const QString& path) {
    if (!has_raw_bytes(path)) return path.toUtf8();
    QByteArray bytes;
    qsizetype run = 0;  // start of the current stretch without escaped bytes
    // Runs one step past the last character so that the final stretch is flushed. For "caf",
    // U+DCE9, ".mov" it appends "caf" and the byte E9 at i = 3, then ".mov" at i = 8.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !raw_byte_at(path, i)) continue;
        bytes += QStringView(path).mid(run, i - run).toUtf8();
        if (i < path.size()) bytes += static_cast<char>(path[i].unicode() - kEscapeBase);
        run = i + 1;
    }
    return bytes;
}

bool has_raw_bytes(const QString& path) {
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (raw_byte_at(path, i)) return true;
    }
    return false;
}

bool path_exists(const QString& path) {
    struct stat st {};
    return stat_path(path, st);
}

bool is_directory(const QString& path) {
    struct stat st {};
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const QString& path) {
    struct stat st {};
    return stat_path(path, st) && S_ISREG(st.st_mode);
}

bool is_link(const QString& path) {
    struct stat st {};
    return ::lstat(encode_file_name(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool open_file(QFile& file, const QString& path, QIODevice::OpenMode mode) {
    if (!has_raw_bytes(path)) {
        file.setFileName(path);
        return file.open(mode);
    }
    const int flags = (mode & QIODevice::WriteOnly) ? O_RDWR : O_RDONLY;
    const int fd = ::open(encode_file_name(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    // On success file owns fd and closes it; on refusal fd still belongs to this function.
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle)) return true;
    ::close(fd);
    return false;
}

QStringList folder_entries(const QString& folder) {
    QStringList names;
    // opendir refuses an empty name, so an empty folder is taken as the current one. A folder that
    // cannot be opened gives the same empty list as one without entries.
    DIR* dir = ::opendir(encode_file_name(folder.isEmpty() ? QStringLiteral(".") : folder));
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names << decode_file_name(name);
    }
    ::closedir(dir);
    return names;
}
#else
// UTF-8, as the URLs and documents that carry names spell them.
QString decode_file_name(const QByteArray& bytes) { return QString::fromUtf8(bytes); }
QByteArray encode_file_name(const QString& path) { return path.toUtf8(); }
bool has_raw_bytes(const QString&) { return false; }
bool path_exists(const QString& path) { return QFileInfo::exists(path); }
bool is_directory(const QString& path) { return QFileInfo(path).isDir(); }
bool is_regular_file(const QString& path) { return QFileInfo(path).isFile(); }
bool is_link(const QString& path) {
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
}
bool open_file(QFile& file, const QString& path, QIODevice::OpenMode mode) {
    file.setFileName(path);
    return file.open(mode);
}
QStringList folder_entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
}
#endif

QString absolute_path(const QString& path) {
    if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
#ifndef _WIN32
    // The current folder's own bytes: QDir::currentPath() would lose those that are not UTF-8.
    QByteArray folder(4096, '\0');
    // ERANGE means the buffer is too small, so it is doubled and tried again; other errors fall
    // back on Qt's spelling.
    while (!::getcwd(folder.data(), static_cast<std::size_t>(folder.size()))) {
        if (errno != ERANGE) return QDir::cleanPath(QDir::currentPath() + u'/' + path);
        folder.resize(folder.size() * 2);
    }
    // Built from constData() so that the copy stops at the first NUL and drops the unused tail.
    const QString current = decode_file_name(QByteArray(folder.constData()));
#else
    const QString current = QDir::currentPath();
#endif
    return QDir::cleanPath(current + u'/' + path);
}

QString display_file_name(const QString& path) {
    QString shown = path;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (raw_byte_at(path, i)) shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

std::string path_to_json(const QString& path) {
    if (!has_raw_bytes(path) && !path.startsWith(QStringLiteral("file:")))
        return path.toStdString();
    return "file://" + encode_file_name(absolute_path(path)).toPercentEncoding("/").toStdString();
}

QString path_from_json(const std::string& text) {
    const QString path = QString::fromStdString(text);
    if (!path.startsWith(QStringLiteral("file://"))) return path;
    // The prefix is seven ASCII characters, so the byte offset 7 matches the check above. Percent
    // decoding yields raw bytes first; %E9 then becomes U+DCE9.
    return decode_file_name(percent_decode(QByteArray::fromStdString(text.substr(7))));
}

QByteArray percent_decode(const QByteArray& text) {
    const auto hex_value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Output is not scanned again, so "%2541" gives "%41", not "A". A "%" with fewer than two
        // characters after it fails the length test and is copied.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

}  // namespace corvalo
