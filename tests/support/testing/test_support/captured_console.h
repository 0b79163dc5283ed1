#pragma once
// A console whose two streams land in files of its own temporary folder, read back as
// a whole.
#include <string>

#include "common/console.h"
#include "test_support/temp_dir.h"

namespace zelko::testing {

class CapturedConsole {
 public:
  CapturedConsole();
  ~CapturedConsole();
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  Console& console() { return console_; }
  int outFd() const { return outFd_; }
  int errFd() const { return errFd_; }
  std::string out() const;
  std::string err() const;

 private:
  TempDir dir_{"zelko-console"};
  int outFd_;
  int errFd_;
  Console console_;
};

}  // namespace zelko::testing
