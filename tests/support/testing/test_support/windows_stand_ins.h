#pragma once
// Reading what the stand-in Windows tools (tests/fakes/windows/stand_in.cpp) recorded,
// for tests built for Windows. ZELKO_WINDOWS_STAND_INS names the folder that holds docker.exe, powershell.exe
// and cmd.exe; WindowsStandIns puts it first on PATH and points the record at a fresh file.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelko::testing {

struct StandInRun {
  std::string line;               // the raw command line
  std::vector<std::string> args;  // as CommandLineToArgvW splits it, program name left out
};

inline std::wstring wideOf(const std::string& utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

// Sets a variable of this process (UTF-8 name and value); an empty value removes it.
inline void setVariable(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(wideOf(name).c_str(), value.empty() ? nullptr : wideOf(value).c_str());
}

class WindowsStandIns {
 public:
  WindowsStandIns() {
    const char* dir = std::getenv("ZELKO_WINDOWS_STAND_INS");
    folder_ = dir ? dir : "";
    wchar_t temp[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, temp);
    wchar_t name[MAX_PATH + 1];
    ::GetTempFileNameW(temp, L"zsi", 0, name);
    record_ = name;
    std::filesystem::remove(record_);
    wchar_t path[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", path, 32768);
    savedPath_ = n > 0 && n < 32768 ? std::wstring(path, n) : std::wstring();
    ::SetEnvironmentVariableW(L"PATH", (std::filesystem::path(folder_).wstring() + L";" + savedPath_).c_str());
    ::SetEnvironmentVariableW(L"ZELKO_STAND_IN_RECORD", record_.wstring().c_str());
  }
  ~WindowsStandIns() {
    ::SetEnvironmentVariableW(L"PATH", savedPath_.c_str());
    for (const auto* v : {L"ZELKO_STAND_IN_RECORD", L"ZELKO_STAND_IN_STDOUT", L"ZELKO_STAND_IN_STDERR",
                          L"ZELKO_STAND_IN_EXIT", L"ZELKO_STAND_IN_SLEEP_MS"}) {
      ::SetEnvironmentVariableW(v, nullptr);
    }
    std::error_code ec;
    std::filesystem::remove(record_, ec);
  }
  WindowsStandIns(const WindowsStandIns&) = delete;
  WindowsStandIns& operator=(const WindowsStandIns&) = delete;

  bool available() const { return !folder_.empty() && std::filesystem::exists(folder_); }
  std::filesystem::path tool(const std::string& name) const { return std::filesystem::path(folder_) / (name + ".exe"); }

  // What the next runs answer.
  void answer(const std::string& out, int exitCode = 0, const std::string& err = "") {
    setVariable("ZELKO_STAND_IN_STDOUT", out);
    setVariable("ZELKO_STAND_IN_STDERR", err);
    setVariable("ZELKO_STAND_IN_EXIT", exitCode == 0 ? "" : std::to_string(exitCode));
  }

  // Every run recorded so far, in order.
  std::vector<StandInRun> runs() const {
    std::vector<StandInRun> out;
    std::ifstream in(record_, std::ios::binary);
    std::string kind;
    while (in >> kind) {
      if (kind == "end") continue;
      std::size_t size = 0;
      in >> size;
      in.get();  // the blank before the text
      std::string text(size, '\0');
      in.read(text.data(), std::streamsize(size));
      in.get();  // the line feed after it
      if (kind == "line") out.push_back({text, {}});
      else if (!out.empty()) out.back().args.push_back(text);
    }
    return out;
  }

 private:
  std::string folder_;
  std::filesystem::path record_;
  std::wstring savedPath_;
};

}  // namespace zelko::testing
