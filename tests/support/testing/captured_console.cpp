#include "test_support/captured_console.h"

#include <fcntl.h>
#include <unistd.h>

#include "test_support/files.h"

namespace zelko::testing {

namespace {

int create(const std::filesystem::path& path) { return ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600); }

}  // namespace

CapturedConsole::CapturedConsole()
    : outFd_(create(dir_ / "stdout")), errFd_(create(dir_ / "stderr")), console_(outFd_, errFd_) {}

CapturedConsole::~CapturedConsole() {
  ::close(outFd_);
  ::close(errFd_);
}

std::string CapturedConsole::out() const { return slurp(dir_ / "stdout"); }
std::string CapturedConsole::err() const { return slurp(dir_ / "stderr"); }

}  // namespace zelko::testing
