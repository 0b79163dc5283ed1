#include "platform/command_line.h"

#include "common/windows_text.h"

namespace zelko::platform {

std::string windowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line.push_back(' ');
    line += zelko::windowsQuoteArg(a);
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
