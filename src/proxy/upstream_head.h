#pragma once
// The head of the request that carries a client's model request to a provider, written
// as text in one buffer (private to the proxy library). No I/O.
#include "serving.h"

namespace zelko::proxy::detail {

// Connection-level headers that a proxy never passes on, by name or by Beast's field code
// (a name Beast does not know is never one of them).
bool isHopByHop(std::string_view name);
bool isHopByHop(http::field code);

// Appends the target's query without the client's "key" parameters, in any encoding of
// the name (and, with forceSse, with "alt=sse" in place of any "alt").
void appendQueryWithoutKey(std::string& out, std::string_view target, bool forceSse);

// Replaces out with the head for the upstream of t: the request line, the client's
// end-to-end headers in their order (without hop-by-hop ones, its credentials and
// cookies, and for a translated request the headers that belong to the client's shape
// and its Content-Type, which becomes JSON), the provider's key and default headers, the
// account's own headers (each replaces every header of that name; framing headers are
// the proxy's and are not taken from there), Host and Content-Length.
void writeUpstreamHead(std::string& out, http::verb method, std::string_view target, const Request& req,
                       const Snapshot& snap, const Target& t, bool translated, std::size_t bodySize);

}  // namespace zelko::proxy::detail
