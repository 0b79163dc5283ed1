// A configuration file is read again whenever it changes on disk; a few hundred bytes of
// nested aliases must be refused on the parser's events, before anything walks them.
#include <gtest/gtest.h>

#include <string>

#include "proxy/config.h"
#include "yaml_limits.h"

namespace zelko::proxy {
namespace {

// Nine levels of ten aliases each: about 600 bytes that expand to 10^9 scalars.
std::string aliasBomb(int levels = 9) {
  std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < levels; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) yaml += (k ? ", " : "") + prev;
    yaml += "]\n";
  }
  return yaml;
}

TEST(YamlLimits, RefusesDocumentsThatUseTooManyAliasesOrExpandTooFar) {
  std::string manyAliases = "s: &s x\nlist: [";
  for (int i = 0; i < 101; ++i) manyAliases += (i ? ", *s" : "*s");
  manyAliases += "]\n";
  std::string bigText = "t: &t " + std::string(200000, 'y') + "\nl: [";
  for (int i = 0; i < 90; ++i) bigText += (i ? ", *t" : "*t");
  bigText += "]\n";
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;  // a part of the message, "" for accepted
  };
  const Case cases[] = {
      {"alias bomb", aliasBomb(), "expands to more than 100000 nodes"},
      {"101 aliases", manyAliases, "uses more than 100 aliases"},
      {"aliases of a long text", bigText, "expands to more than 16777216 bytes of text"},
      {"a handful of aliases", "h: &h {X-Team: a}\nx: *h\ny: *h\n", ""},
      {"three levels of the bomb", aliasBomb(3), ""},
      {"no aliases", "port: 8317\nhost: 127.0.0.1\n", ""},
      {"broken", "a: [1, 2\nb: c", "line "},
  };
  for (const auto& c : cases) {
    const auto st = checkYamlLimits(c.yaml);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().is(ErrorKind::parse)) << c.name;
    EXPECT_NE(st.error().message().find(c.error), std::string::npos) << c.name << ": " << st.error().message();
  }
}

TEST(YamlLimits, TheConfigurationReaderRefusesTheBombWithAClearError) {
  auto bomb = parseYaml(aliasBomb());
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().message().find("parse config YAML: "), std::string::npos) << bomb.error().message();
  EXPECT_NE(bomb.error().message().find("expands to more than"), std::string::npos) << bomb.error().message();

  // Aliases within the limits still work where the file uses them.
  auto shared = parseYaml(R"(
claude-api-key:
  - api-key: k1
    headers: &h {X-Team: blue}
  - api-key: k2
    headers: *h
)");
  ASSERT_TRUE(shared) << shared.error().message();
  ASSERT_EQ(shared->claudeApiKey.size(), 2u);
  EXPECT_EQ(shared->claudeApiKey[1].headers.at("X-Team"), "blue");
}

}  // namespace
}  // namespace zelko::proxy
