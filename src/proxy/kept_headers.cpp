#include "kept_headers.h"

#include <algorithm>
#include <array>

namespace zelko::proxy::detail {
namespace {

bool startsWithNoCase(std::string_view name, std::string_view prefix) {
  return name.size() > prefix.size() && ieq(name.substr(0, prefix.size()), prefix);
}

bool keep(std::string_view name) {
  static constexpr std::array<std::string_view, 5> names{"retry-after", "retry-after-ms", "x-request-id", "request-id",
                                                         "x-goog-request-id"};
  static constexpr std::array<std::string_view, 4> prefixes{"x-ratelimit-", "anthropic-ratelimit-", "ratelimit",
                                                            "x-goog-quota-"};
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return ieq(n, name); }) ||
         std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return startsWithNoCase(name, p); }) ||
         ieq(name, "ratelimit");
}

}  // namespace

HeaderList keptProviderHeaders(const Fields& upstream, Shape client) {
  HeaderList out;
  std::string requestId;
  bool clientNameSeen = false;
  // OpenAI's SDKs read x-request-id, Anthropic's request-id.
  const std::string_view clientName = client == Shape::claude ? "request-id" : "x-request-id";
  for (const auto& f : upstream) {
    const std::string_view name = sv(f.name_string());
    if (!keep(name)) continue;
    out.emplace_back(std::string(name), std::string(sv(f.value())));
    if (ieq(name, clientName)) clientNameSeen = true;
    else if (requestId.empty() && (ieq(name, "x-request-id") || ieq(name, "request-id") || ieq(name, "x-goog-request-id")))
      requestId = std::string(sv(f.value()));
  }
  if (!clientNameSeen && !requestId.empty()) out.emplace_back(std::string(clientName), requestId);
  return out;
}

}  // namespace zelko::proxy::detail
