#pragma once
// The five one-line reporters shared by every command-line flow. Each line is the
// kind's symbol, a blank, the message and a line feed, written with one write so
// lines from several threads never tear. step/ok/info go to standard output and are
// silenced by --quiet; warn/fatal go to standard error and are never silenced.
#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <string_view>

namespace zelko {

class Console {
 public:
  Console(int outFd, int errFd) : outFd_(outFd), errFd_(errFd) {}

  void setQuiet(bool quiet) { quiet_.store(quiet); }
  bool quiet() const { return quiet_.load(); }
  // What fatal() does after writing its line; the default ends the process with
  // status 1 at once, without running clean-up.
  void setExitHandler(std::function<void(int)> handler) { exit_ = std::move(handler); }
  // Run once by the next fatal line, after the line and before the exit: undoes what a
  // flow had begun (a first install's folders). Empty to disarm.
  void setFailureCleanup(std::function<void()> cleanup) { cleanup_ = std::move(cleanup); }

  void stepLine(std::string_view message) { progress("→", message); }
  void okLine(std::string_view message) { progress("✓", message); }
  void infoLine(std::string_view message) { progress("·", message); }
  void warnLine(std::string_view message) { line(errFd_, "⚠", message); }
  [[noreturn]] void fatalLine(std::string_view message);

  // Raw text on standard output / error in one write (no symbol, no line feed added).
  void writeOut(std::string_view text) const { writeAll(outFd_, text); }
  void writeErr(std::string_view text) const { writeAll(errFd_, text); }

  static void writeAll(int fd, std::string_view text);

 private:
  void progress(std::string_view symbol, std::string_view message) {
    if (!quiet()) line(outFd_, symbol, message);
  }
  void line(int fd, std::string_view symbol, std::string_view message) const;

  int outFd_;
  int errFd_;
  std::atomic<bool> quiet_{false};
  std::function<void(int)> exit_;
  std::function<void()> cleanup_;
};

// The process's console on its standard output and standard error.
Console& console();

template <typename... Args>
void step(fmt::format_string<Args...> f, Args&&... args) {
  console().stepLine(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void ok(fmt::format_string<Args...> f, Args&&... args) {
  console().okLine(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  console().infoLine(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(fmt::format_string<Args...> f, Args&&... args) {
  console().warnLine(fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
[[noreturn]] void fatal(fmt::format_string<Args...> f, Args&&... args) {
  console().fatalLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace zelko
