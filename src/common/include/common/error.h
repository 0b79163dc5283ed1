#pragma once
// Errors are values. An Error carries a message, an optional cause it wraps and a
// kind that callers can match through any number of wrappings.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zelko {

enum class ErrorKind {
  generic,
  canceled,          // the operation's context was cancelled
  deadlineExceeded,  // the operation's context ran out of time
  notFound,          // a file, executable, container or record does not exist
  permission,        // the operating system refused access
  exitStatus,        // a child process ended with a non-zero status (code holds it)
  eof,               // input ended
  network,           // a connection could not be made or broke
  parse,             // undecodable input
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::generic, int code = 0);

  // "context: cause", keeping the cause inspectable.
  static Error wrap(std::string_view context, const Error& cause);

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has the kind.
  bool is(ErrorKind kind) const;
  // The innermost error of the given kind, or nullptr.
  const Error* find(ErrorKind kind) const;
  // The error at the bottom of the wrapping chain.
  const Error& root() const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::generic;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::generic,
                                   int code = 0) {
  return std::unexpected(Error(std::move(message), kind, code));
}
inline std::unexpected<Error> fail(std::string_view context, const Error& cause) {
  return std::unexpected(Error::wrap(context, cause));
}

// An error made from errno, for example "open /x: No such file or directory";
// ENOENT gives ErrorKind::notFound and EACCES/EPERM ErrorKind::permission.
Error errnoError(std::string_view context, int err);

}  // namespace zelko
