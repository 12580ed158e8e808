#pragma once
// Shortening of names that do not fit, in one place for the whole window. Lengths are counted in
// code points, so an emoji or a Cyrillic letter is one character and never cut in half. Pure
// functions; any thread.
#include <QString>

namespace corvalo::ui {

// text when it has at most limit characters; otherwise its first limit - 1 characters and "…"
// (at least one character is kept).
QString cut_end(const QString& text, int limit);

// text when it has at most limit characters; otherwise its beginning, "…" and its end, the end
// given the larger half, so that names which differ only in their last characters
// ("A003_0815_01", "A003_0815_02") stay apart. Below four characters it cuts the end instead.
QString cut_middle(const QString& text, int limit);

}  // namespace corvalo::ui
