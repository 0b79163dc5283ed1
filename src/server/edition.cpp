#include "server/edition.h"

#include <fmt/format.h>

#include "server/choice_prompt.h"
#include "common/text.h"
#include "server/container.h"

namespace zelko::server {

std::optional<std::string> canonicalEdition(std::string_view value) {
  const auto v = toLower(trimSpace(value));
  if (v == "1" || v == "pro" || v == "debian") return "pro";
  if (v == "2" || v == "kali" || v == "enterprise") return "enterprise";
  return std::nullopt;
}

std::string editionTag(std::string_view edition) { return edition == "enterprise" ? kEnterpriseTag : kProTag; }

void promptServerEdition(const Seams& s) {
  Options& o = s.opts();
  if (o.imageGiven) {
    if (o.edition.empty()) s.out->infoLine(fmt::format("Using explicit image: {}", imageReference(o)));
    return;
  }
  if (o.edition.empty()) {
    if (o.quiet || !canAsk(s)) {
      o.edition = "pro";
      s.out->infoLine("Server edition: pro (default for non-interactive install)");
    } else {
      o.edition = askChoice(s, {.menu = "\n  Select server edition to download:\n"
                                        "    1. Pro (Debian latest)\n"
                                        "    2. Enterprise (Kali latest)\n",
                                .defaultValue = "pro",
                                .hint = "1 (pro) or 2 (enterprise), or press Enter for pro",
                                .howToGive = "pass --edition pro or --edition enterprise",
                                .accept = canonicalEdition});
    }
  }
  auto edition = canonicalEdition(o.edition);
  if (!edition) s.out->fatalLine(fmt::format("Invalid server edition: {} (must be 'pro' or 'enterprise')", o.edition));
  o.edition = *edition;
  o.image = kDefaultImage;
  if (!o.tagGiven) o.tag = editionTag(o.edition);
  s.out->infoLine(fmt::format("Server edition: {} ({})", o.edition, imageReference(o)));
}

}  // namespace zelko::server
