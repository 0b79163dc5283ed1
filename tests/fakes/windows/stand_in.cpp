// A stand-in for a Windows tool (docker.exe, powershell.exe, cmd.exe). It appends what
// it was started with to the file named by ZELKO_STAND_IN_RECORD, one record a run:
//   line N <text>   the raw command line as the process received it (N bytes of UTF-8)
//   arg N <text>    each argument as Windows splits the command line (CommandLineToArgvW)
//   end
// Tests read the record to see exactly what the caller built. It then writes the text
// of ZELKO_STAND_IN_STDOUT and ZELKO_STAND_IN_STDERR (when set), waits
// ZELKO_STAND_IN_SLEEP_MS milliseconds, and ends with status ZELKO_STAND_IN_EXIT
// (0 when unset). Texts are UTF-8; "\n" in a value is a line feed.
//
// This is the Windows form of the argument-recording stand-in (tests/fakes/arg_recorder),
// kept as a program of its own because what it records differs: a Windows program gets
// one command line, not an argument vector, and the quoting the caller built is what the
// Windows tests check; so it records that line and Windows' own split of it, and every
// tool of a test appends to one record in run order. Tests read it through
// test_support/windows_stand_ins.h.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? std::size_t(n - 1) : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string variable(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, DWORD(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return {};
  return utf8(buf);
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void writeAll(HANDLE h, const std::string& text) {
  DWORD n = 0;
  if (!text.empty()) ::WriteFile(h, text.data(), DWORD(text.size()), &n, nullptr);
}

}  // namespace

int main() {
  const wchar_t* line = ::GetCommandLineW();
  const auto field = [](const char* name, const std::string& text) {
    return std::string(name) + " " + std::to_string(text.size()) + " " + text + "\n";
  };
  std::string record = field("line", utf8(line));
  int argc = 0;
  if (wchar_t** argv = ::CommandLineToArgvW(line, &argc)) {
    for (int i = 1; i < argc; ++i) record += field("arg", utf8(argv[i]));
    ::LocalFree(argv);
  }
  record += "end\n";
  const std::string path = variable(L"ZELKO_STAND_IN_RECORD");
  if (!path.empty()) {
    wchar_t wide[32768];
    ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, int(std::size(wide)));
    HANDLE f = ::CreateFileW(wide, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      writeAll(f, record);
      ::CloseHandle(f);
    }
  }
  writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), unescape(variable(L"ZELKO_STAND_IN_STDOUT")));
  writeAll(::GetStdHandle(STD_ERROR_HANDLE), unescape(variable(L"ZELKO_STAND_IN_STDERR")));
  if (const auto ms = variable(L"ZELKO_STAND_IN_SLEEP_MS"); !ms.empty()) ::Sleep(DWORD(std::atoi(ms.c_str())));
  const auto code = variable(L"ZELKO_STAND_IN_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
