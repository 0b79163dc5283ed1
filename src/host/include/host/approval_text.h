#pragma once
// What the person at the desktop is shown before approving a Controller's input: the
// input with every character that could hide or disguise what runs made visible.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelko::host {

// Line feeds, carriage returns and tabs as \n, \r and \t; other control characters
// (C0, DEL, C1) as \xNN or \uNNNN; format characters (Unicode category Cf: the
// bidirectional controls, zero-width characters, soft hyphen, byte order mark, tags…) and
// the line and paragraph separators U+2028/U+2029 as \uNNNN (\UNNNNNNNN above U+FFFF);
// bytes that are not UTF-8 as \xNN. Everything else is kept as it is.
std::string visibleControlText(std::string_view text);

// The dialog's short form of a detail: up to limit bytes (cut back to a whole
// character), with "…" appended when something was cut. hidden receives the number of
// bytes left out.
std::string shortenedDetail(std::string_view detail, std::size_t limit, std::size_t& hidden);

}  // namespace zelko::host
