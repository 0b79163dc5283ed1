// The edition rules and the edition question.
#include <gtest/gtest.h>

#include "server/edition.h"
#include "test_support/deploy_fixture.h"

namespace zelko::server {
namespace {

using namespace zelko::testing;

class Edition : public DeployFixture {};

TEST_F(Edition, OptionValuesSettleEditionImageAndTag) {
  struct Case {
    std::string edition;
    std::string tag;  // empty: not given
    std::string wantEdition, wantTag;
  };
  const Case cases[] = {
      {"Enterprise", "", "enterprise", "kali-latest"}, {"kali", "1.2.3", "enterprise", "1.2.3"},
      {" 1 ", "", "pro", "debian-latest"},             {"DEBIAN", "", "pro", "debian-latest"},
      {"2", "", "enterprise", "kali-latest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edition);
    opts = Options{};
    opts.edition = c.edition;
    if (!c.tag.empty()) {
      opts.tag = c.tag;
      opts.tagGiven = true;
    }
    promptServerEdition(s);
    EXPECT_EQ(opts.edition, c.wantEdition);
    EXPECT_EQ(opts.tag, c.wantTag);
    EXPECT_EQ(opts.image, "vezozozaz/devarizarar");
  }
  EXPECT_NE(out().find("· Server edition: enterprise (vezozozaz/devarizarar:kali-latest)\n"), std::string::npos);
}

TEST_F(Edition, ExplicitImageIsKept) {
  opts.image = "myrepo/server";
  opts.imageGiven = true;
  promptServerEdition(s);
  EXPECT_EQ(out(), "· Using explicit image: myrepo/server:latest\n");
  EXPECT_EQ(opts.edition, "");
  opts.edition = "foo";
  promptServerEdition(s);
  EXPECT_EQ(out(), "· Using explicit image: myrepo/server:latest\n");
  EXPECT_EQ(opts.edition, "foo");
}

TEST_F(Edition, NonInteractiveDefaultsToPro) {
  promptServerEdition(s);
  EXPECT_EQ(opts.tag, "debian-latest");
  EXPECT_EQ(out(),
            "· Server edition: pro (default for non-interactive install)\n"
            "· Server edition: pro (vezozozaz/devarizarar:debian-latest)\n");
}

TEST_F(Edition, PromptAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {"KALI\n", "enterprise"}, {"\n", "pro"}, {"3\n2\n", "enterprise"}, {" enterprise ", "enterprise"}};
  interactive = true;
  for (const auto& [answer, want] : cases) {
    SCOPED_TRACE(answer);
    opts = Options{};
    setStdin(answer);
    promptServerEdition(s);
    EXPECT_EQ(opts.edition, want);
  }
  EXPECT_TRUE(out().starts_with("\n  Select server edition to download:\n    1. Pro (Debian latest)\n"
                                "    2. Enterprise (Kali latest)\n  Enter your choice (1 or 2): "));
}

TEST_F(Edition, UnknownEditionFails) {
  opts.edition = " Foo ";
  EXPECT_EQ(exitStatusOf([&] { promptServerEdition(s); }), 1);
  EXPECT_EQ(err(), "✗ Invalid server edition:  Foo  (must be 'pro' or 'enterprise')\n");
}

}  // namespace
}  // namespace zelko::server
