#include "cloud/shell_quote.h"

#include <gtest/gtest.h>

namespace zelko::cloud {
namespace {

TEST(ShellQuote, QuotesEveryWord) {
  const struct {
    std::string word, quoted;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$HOME/x y", "'$HOME/x y'"},
      {"a;rm -rf /", "'a;rm -rf /'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellQuote(c.word), c.quoted) << c.word;
}

TEST(ShellJoin, PrefixesDockerAndQuotesArguments) {
  EXPECT_EQ(shellJoin({"run", "--name", "zelkoserver"}), "docker 'run' '--name' 'zelkoserver'");
  EXPECT_EQ(shellJoin({}), "docker");
  EXPECT_EQ(shellJoin({"logs", ""}), "docker 'logs' ''");
  EXPECT_EQ(shellJoin({"-e", "A=it's"}), "docker '-e' 'A=it'\\''s'");
}

}  // namespace
}  // namespace zelko::cloud
