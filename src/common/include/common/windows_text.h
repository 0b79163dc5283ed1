#pragma once
// Text conversions and command-line quoting for Windows. Plain functions, compiled on
// every system so the quoting rules are tested everywhere.
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

// One argument quoted so that CommandLineToArgvW (and the C runtime) give it back
// whole: no quotes when it has no blank, tab, newline or quote and is not empty;
// otherwise in double quotes, with backslashes doubled where they precede a quote.
std::string windowsQuoteArg(std::string_view arg);
// The program and its arguments as one Windows command line.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// UTF-8 <-> UTF-16 (invalid input is replaced, never rejected).
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace zelko
