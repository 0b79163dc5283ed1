#include "signing/signing.h"

namespace signing {

Error::Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

Error Error::wrap(ErrorCode code, std::string_view context, const Error& cause) {
  Error e(code, std::string(context) + ": " + cause.message());
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

bool Error::is(ErrorCode code) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->code() == code) return true;
  }
  return false;
}

}  // namespace signing
