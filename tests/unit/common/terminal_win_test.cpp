// Console detection and raw mode on Windows: pipes and files are not consoles, the null
// device counts as one (as /dev/null does elsewhere), and a console's mode comes back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <filesystem>

#include "common/terminal.h"

namespace zelko {
namespace {

TEST(WindowsConsole, PipesAndFilesAreNotConsolesTheNullDeviceIs) {
  int pipeFds[2];
  ASSERT_EQ(::_pipe(pipeFds, 4096, _O_BINARY), 0);
  const auto file = std::filesystem::temp_directory_path() / "zelko-console-test.txt";
  const int fileFd = ::_wopen(file.wstring().c_str(), _O_CREAT | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
  ASSERT_GE(fileFd, 0);
  const int nullFd = ::_wopen(L"NUL", _O_RDONLY);
  ASSERT_GE(nullFd, 0);
  EXPECT_FALSE(isCharDevice(pipeFds[0]));
  EXPECT_FALSE(isCharDevice(fileFd));
  EXPECT_TRUE(isCharDevice(nullFd));
  for (int fd : {pipeFds[0], pipeFds[1], fileFd, nullFd}) ::_close(fd);
  std::filesystem::remove(file);
  // A descriptor that is not open is no console, and asking must not end the program.
  EXPECT_FALSE(isCharDevice(-1));
  EXPECT_FALSE(isCharDevice(12345));
}

TEST(WindowsConsole, RawModeNeedsAConsoleAndRestoresItsMode) {
  int pipeFds[2];
  ASSERT_EQ(::_pipe(pipeFds, 4096, _O_BINARY), 0);
  auto notConsole = RawTerminal::enable(pipeFds[0]);
  ASSERT_FALSE(notConsole);
  EXPECT_EQ(notConsole.error().message(), "read console mode: not a console");
  for (int fd : pipeFds) ::_close(fd);

  const auto openConsoleInput = [] {
    return ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  };
  HANDLE in = openConsoleInput();
  // A test run without a console (as under CI) gets one of its own.
  if (in == INVALID_HANDLE_VALUE && ::AllocConsole()) in = openConsoleInput();
  DWORD before = 0;
  if (in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &before)) {
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    GTEST_SKIP() << "no console could be opened or made for this process (Wine without one)";
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(in), _O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    auto raw = RawTerminal::enable(fd);
    ASSERT_TRUE(raw) << raw.error().message();
    DWORD during = 0;
    ASSERT_TRUE(::GetConsoleMode(in, &during));
    EXPECT_EQ(during & (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT), 0u);
  }
  DWORD after = 0;
  ASSERT_TRUE(::GetConsoleMode(in, &after));
  EXPECT_EQ(after, before);
  ::_close(fd);
}

}  // namespace
}  // namespace zelko
