#pragma once
#include <string>
#include <string_view>

#include "common/error.h"

namespace zelko::controller {

// The gateway base URL in canonical form (scheme in lower case, every trailing "/"
// removed) when the Controller connection may use it: HTTPS anywhere, plain HTTP only
// to the exact loopback hosts "localhost", "127.0.0.1" and "[::1]".
Result<std::string> trustedGatewayURL(std::string_view text);

}  // namespace zelko::controller
