#pragma once
// File names as the system spells them. On Linux a name is bytes; Qt 6 reads every name as
// UTF-8 and puts U+FFFD for each byte that is not, so a clip named in Latin-1 ("caf\xe9.mov")
// could no longer be opened, handed to FFmpeg or written into a timeline. Here a path is held
// as a QString in which each such byte b stands as the lone surrogate U+DC00 + b (b is 0x80 to
// 0xFF), the convention of Python's "surrogateescape": nothing is lost, and a name that is UTF-8
// is the same QString that Qt makes of it. Qt's own file classes cannot open a path holding such
// a byte, so everything that meets a user's file goes through the functions below.
// On Windows names are UTF-16 and Qt keeps them whole: the functions are Qt's own there.
//
// All functions are pure or touch only the file system; any thread.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <string>

namespace corvalo {

// The path of a name's bytes, every byte kept (see above).
QString decode_file_name(const QByteArray& bytes);
// The bytes of a path: escaped bytes as themselves, everything else as UTF-8.
QByteArray encode_file_name(const QString& path);
// True when the path holds a byte that is not UTF-8 (Qt cannot name the file).
bool has_raw_bytes(const QString& path);

// The path as Qt shows it to a person (each raw byte as U+FFFD), for messages and labels.
QString display_file_name(const QString& path);

// stat() of the path, following links: it exists / is a folder / is a regular file.
bool path_exists(const QString& path);
bool is_directory(const QString& path);
bool is_regular_file(const QString& path);
// The path itself is a symbolic link (on Windows a junction too).
bool is_link(const QString& path);

// The path made absolute against the current folder and cleaned (QFileInfo's absoluteFilePath,
// which loses raw bytes on the way through the system's spelling).
QString absolute_path(const QString& path);

// Opens file on path in mode, raw bytes and all (QFile::open(fd) for a name Qt cannot spell).
// False, with the file closed, when the system refused.
bool open_file(QFile& file, const QString& path, QIODevice::OpenMode mode);

// The names in a folder, "." and ".." left out, in the order the system gives them.
QStringList folder_entries(const QString& folder);

// A path in a JSON document: its text when it is UTF-8; otherwise a "file://" URL with every byte
// that is not safe in one percent-encoded (RFC 8089), decoded back to the same path. A path that
// itself begins with "file:" is written as a URL too, so the two forms never meet.
std::string path_to_json(const QString& path);
QString path_from_json(const std::string& text);

// The length of the well-formed UTF-8 sequence at bytes[i], or 0 when there is none (stray
// continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
qsizetype utf8_sequence_length(const QByteArray& bytes, qsizetype i);

// "%" and two hex digits become their byte; anything else, a lone "%" included, stays.
QByteArray percent_decode(const QByteArray& text);

}  // namespace corvalo
