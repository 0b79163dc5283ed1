#pragma once
// The headers of a provider's answer that a translated answer keeps (private to the
// proxy library): without them a client's SDK cannot see how long to wait before trying
// again, how much of its rate limit is left, or which request to name to the provider.
#include <string>
#include <utility>
#include <vector>

#include "serving.h"

namespace zelko::proxy::detail {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// retry-after (and -ms), the rate-limit headers of every shape, and the request id,
// also under the name the client's own SDK reads it from.
HeaderList keptProviderHeaders(const Fields& upstream, Shape client);

}  // namespace zelko::proxy::detail
