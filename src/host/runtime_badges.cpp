#include "common/text.h"
#include "host/runtime.h"

namespace zelko::host {

Status HostRuntime::refreshBadges(const Context& ctx) {
  std::string base = session_.gateway;
  while (endsWith(base, "/")) base.pop_back();
  net::HttpRequest request;
  request.url = base + "/api/v1/dve/badges/" + escapePathSegment(identity_.WalletAddress);
  request.headers.emplace_back("Authorization", "Bearer " + session_.token);
  request.timeout = settings_.requestTimeout;
  auto response = client_->send(requestContext(ctx), request);
  if (!response) return fail("fetch host DVE badges", response.error());
  if (response->status == 404) {
    replaceBadges({});
    return {};
  }
  if (response->status != 200) return fail("fetch host DVE badges: gateway returned " + response->statusText());
  auto badges = decodeBadgeList(response->body);
  if (!badges) return fail("decode host DVE badges", badges.error());
  replaceBadges(std::move(*badges));
  return {};
}

void HostRuntime::replaceBadges(std::vector<DVEBadge> badges) {
  {
    std::lock_guard lock(mu_);
    badges_.replace(std::move(badges));
  }
  notifyBadgesChanged();
}

ActiveBadgeState HostRuntime::activeBadgeState() const {
  std::lock_guard lock(mu_);
  return badges_.activeState();
}

std::vector<DVEBadge> HostRuntime::badgesSnapshot() const {
  std::lock_guard lock(mu_);
  return badges_.snapshot();
}

void HostRuntime::notifyBadgesChanged() {
  if (badgesChanged_) badgesChanged_(badgesSnapshot());
}

Status HostRuntime::setBadgeActive(const std::string& id, bool active) {
  {
    std::lock_guard lock(mu_);
    if (!badges_.setActive(id, active)) return fail("host badge " + quote(id) + " was not found");
  }
  notifyBadgesChanged();
  startTask([this] {
    if (auto st = syncRegistration(stop_); !st && !stop_.done()) {
      report("Host badge update could not be synchronized: " + st.error().message());
    }
  });
  return {};
}

}  // namespace zelko::host
