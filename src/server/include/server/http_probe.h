#pragma once
// The one HTTP call the deployment flows make: a GET whose status code is all that
// matters (the health endpoint).
#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zelko::server {

// GET url with the whole request limited to timeout; the body is not read.
// Only a transport failure or the timeout is an error.
Result<int> httpGetStatus(const std::string& url, std::chrono::milliseconds timeout);

// The standard reason phrase of an HTTP status code ("OK", "Service Unavailable"),
// empty for a code without one.
std::string_view httpReasonPhrase(int code);

}  // namespace zelko::server
