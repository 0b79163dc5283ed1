#pragma once
// A numbered question asked on a terminal until it gets an answer it understands.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/seams.h"

namespace zelko::server {

// How many answers a question takes before it gives up.
inline constexpr int kChoiceAttempts = 3;

struct ChoiceQuestion {
  std::string_view menu;         // written before the prompt line, with its line feeds
  std::string_view defaultValue; // what Enter alone chooses
  std::string_view hint;         // after "Please answer ", such as "1 (pro) or 2 (enterprise)"
  std::string_view howToGive;    // the option that answers it, for the failure line
  // The value an answer stands for (already trimmed), nullopt for one it does not know.
  std::function<std::optional<std::string>(std::string_view)> accept;
};

// Asks q on the console's terminal: an empty answer takes the default, an answer that
// is not understood is asked again, up to kChoiceAttempts answers. The end of input or
// too many answers end the process with a failure line that names q.howToGive.
std::string askChoice(const Seams& s, const ChoiceQuestion& q);

// Whether questions can be asked: standard input is a terminal (a pipe, a file or the
// null device has nobody to read the question).
bool canAsk(const Seams& s);

}  // namespace zelko::server
