#include "platform/command_line.h"

namespace zelko::platform {

std::string windowsQuoteArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are escapes: double them, then escape the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes precede the closing quote: double them.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line.push_back(' ');
    line += windowsQuoteArg(a);
  }
  return line;
}

std::string powershellLiteral(std::string_view text) {
  // PowerShell also ends a single-quoted string at the typographic quotes U+2018 to
  // U+201B; each is doubled like the apostrophe.
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out += "''";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               text[i + 2] >= '\x98' && text[i + 2] <= '\x9B') {
      const auto quoteChar = text.substr(i, 3);
      out.append(quoteChar).append(quoteChar);
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::vector<std::string> uacElevationArgs(std::string_view exe, const std::vector<std::string>& args) {
  return {"-NoProfile", "-NonInteractive", "Start-Process", "-FilePath", powershellLiteral(exe),
          "-ArgumentList", powershellLiteral(windowsCommandLine(args)), "-Verb", "RunAs", "-Wait"};
}

}  // namespace zelko::platform
