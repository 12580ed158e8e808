#pragma once
// File paths as the `file://localhost` URLs of FCP7 XML, both ways. Pure apart from
// get_pathurl making a relative path absolute; any thread.
#include <QString>

namespace corvalo {

// "file://localhost/..." URL of a path, percent-encoded as FCP7 XML wants it.
QString get_pathurl(const QString& filepath);

// The URL of an already absolute, normalised path: get_pathurl without its platform step. A
// Windows path ("C:\Media\a.mov", "\\server\share\a.mov", also with "/") has "\" for a
// separator; on other systems "\" is a character of a name and is encoded (%5C), as is every
// byte of the UTF-8 text but ASCII letters, digits and "-._~/:@".
QString _pathurl_of_absolute(const QString& absolute_path, bool windows_path);

// The local path of an FCP7 pathurl: "file://localhost" or "file://" removed, percent-decoded as
// UTF-8, a "/C:/..." drive path without its leading "/", normalised by the platform's rules.
// Empty for an empty text. Plain paths pass through.
QString _pathurl_to_local(const QString& pathurl);

}  // namespace corvalo
