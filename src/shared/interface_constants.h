#pragma once
// Constants and small helpers that every window shares and that need no widget toolkit: which
// optional facilities the program has, and file names shortened for display. The version lives in
// shared/app_info.h, the media extensions and the folder scan in shared/media_files.h; the
// interface font is the window layer's (ui). Fixed for the life of the process; any thread.
#include <QString>

namespace corvalo {

// Dropped files reach the windows through Qt's own drag and drop, which is always there.
inline constexpr bool HAS_DND = true;

// The Windows window styling (the backdrop of the main window) exists only on Windows.
#ifdef _WIN32
inline constexpr bool HAS_WINDOW_STYLES = true;
#else
inline constexpr bool HAS_WINDOW_STYLES = false;
#endif

// The file name of path (after its last '/' or '\'), cut for display: a name longer than max_len
// characters becomes its first max_len - 3 characters followed by "…" (U+2026). Lengths are
// counted in code points, so a Cyrillic or emoji name is never split inside a character.
QString _short_name(const QString& path, int max_len = 40);

// A number with its sign always shown and the given decimals, whatever the locale: "+12.500",
// "-0.3". The one form of offsets and drifts in messages, tooltips and labels.
QString signed_fixed(double value, int decimals);

}  // namespace corvalo
