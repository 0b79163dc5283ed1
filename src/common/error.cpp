#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace zelko {

Error::Error(std::string message, ErrorKind kind, int code)
    : message_(std::move(message)), kind_(kind), code_(code) {}

Error Error::wrap(std::string_view context, const Error& cause) {
  Error e(std::string(context) + ": " + cause.message_, cause.kind_, cause.code_);
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

const Error* Error::find(ErrorKind kind) const {
  const Error* found = nullptr;
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) found = e;
  }
  return found;
}

bool Error::is(ErrorKind kind) const { return find(kind) != nullptr; }

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

Error errnoError(std::string_view context, int err) {
  ErrorKind kind = ErrorKind::generic;
  if (err == ENOENT) kind = ErrorKind::notFound;
  if (err == EACCES || err == EPERM) kind = ErrorKind::permission;
  std::string text = std::strerror(err);
  if (context.empty()) return Error(text, kind, err);
  return Error(std::string(context) + ": " + text, kind, err);
}

}  // namespace zelko
