#include "server/choice_prompt.h"

#include <fmt/format.h>

#include "common/prompt.h"
#include "common/text.h"

namespace zelko::server {

bool canAsk(const Seams& s) { return s.stdinIsTerminal && s.stdinIsTerminal(); }

std::string askChoice(const Seams& s, const ChoiceQuestion& q) {
  s.out->writeOut(q.menu);
  for (int attempt = 1; attempt <= kChoiceAttempts; ++attempt) {
    s.out->writeOut("  Enter your choice (1 or 2): ");
    auto line = readLine(s.stdinFd);
    const auto answer = std::string(trimSpace(line.text));
    if (!line.status && answer.empty()) {
      // Ctrl-D or a closed terminal: nobody is there to answer.
      s.out->writeOut("\n");
      s.out->fatalLine(fmt::format("No answer was given — {}", q.howToGive));
    }
    if (answer.empty()) return std::string(q.defaultValue);
    if (auto value = q.accept(answer)) return *value;
    s.out->writeOut(fmt::format("  {} is not one of the choices. Please answer {}.\n", quote(answer), q.hint));
  }
  s.out->fatalLine(fmt::format("No valid answer after {} tries — {}", kChoiceAttempts, q.howToGive));
}

}  // namespace zelko::server
