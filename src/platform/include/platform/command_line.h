#pragma once
// Building command lines that other programs parse: Windows command-line quoting,
// PowerShell literals and the elevated re-run through the UAC prompt.
#include <string>
#include <string_view>
#include <vector>

namespace zelko::platform {

// Arguments joined into one Windows command line, each quoted with
// zelko::windowsQuoteArg (common/windows_text.h).
std::string windowsCommandLine(const std::vector<std::string>& args);

// A PowerShell single-quoted string literal: every ' doubled.
std::string powershellLiteral(std::string_view text);

// The argument vector of "powershell" that starts exe elevated with args (each of
// which arrives whole in the elevated copy) and waits for it:
// -NoProfile -NonInteractive Start-Process -FilePath '<exe>' -ArgumentList '<line>'
// -Verb RunAs -Wait.
std::vector<std::string> uacElevationArgs(std::string_view exe, const std::vector<std::string>& args);

}  // namespace zelko::platform
