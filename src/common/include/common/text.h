#pragma once
// Text helpers shared by every user-facing message.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

// The text in double quotes with backslash escapes: \" and \\, the C escapes \a \b \f
// \n \r \t \v, other control characters as \xNN, non-printable code points as \uNNNN or
// \UNNNNNNNN, and every byte that is not part of valid UTF-8 as \xNN.
std::string quote(std::string_view text);

// Hours, minutes and seconds with unit letters, leading zero units left out:
// 5s, 1m30s, 2m0s, 1h0m0s; below one second ms, µs or ns ("500ms"); zero is "0s".
std::string formatDuration(std::chrono::nanoseconds d);

// Leading and trailing ASCII white space removed.
std::string_view trimSpace(std::string_view text);
std::string toLower(std::string_view text);
std::vector<std::string> splitLines(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

}  // namespace zelko
