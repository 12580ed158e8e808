#pragma once
// A guard for JSON texts from outside the program (project files, the update feed). The JSON
// library parses and frees any depth without trouble, but copying, comparing or writing a value
// recurses once per level: a few hundred kilobytes of "[[[[" would overflow the stack long after
// the parse succeeded. Such texts are refused before they are parsed. Pure; any thread.
#include <cstddef>
#include <string_view>

namespace corvalo {

// The deepest nesting of arrays and objects accepted from outside; the program's own documents
// use five levels.
inline constexpr int kMaxJsonNesting = 64;

// True when text opens more than max_depth arrays or objects inside one another. Brackets inside
// strings (escaped quotes included) do not count. Malformed text is measured all the same: the
// parser refuses it afterwards.
inline bool json_nesting_exceeds(std::string_view text, int max_depth = kMaxJsonNesting) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character, a quote included, never ends the string
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace corvalo
