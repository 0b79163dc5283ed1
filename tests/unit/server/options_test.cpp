#include <gtest/gtest.h>

#include "server/options.h"

namespace zelko::server {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  ParseOutcome::Kind kind;
  std::string message;
};

TEST(ParseOptions, ReportsEachKindOfError) {
  const ParseCase cases[] = {
      {{"--bogus"}, ParseOutcome::error, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, ParseOutcome::error, "flag provided but not defined: -bogus"},
      {{"--Image", "x"}, ParseOutcome::error, "flag provided but not defined: -Image"},
      {{"--port"}, ParseOutcome::error, "flag needs an argument: -port"},
      {{"--quiet", "--tag"}, ParseOutcome::error, "flag needs an argument: -tag"},
      {{"--quiet=maybe"}, ParseOutcome::error, "invalid boolean value \"maybe\" for -quiet: parse error"},
      {{"--privileged="}, ParseOutcome::error, "invalid boolean value \"\" for -privileged: parse error"},
      {{"---port", "1"}, ParseOutcome::error, "bad flag syntax: ---port"},
      {{"-=x"}, ParseOutcome::error, "bad flag syntax: -=x"},
      {{"--=x"}, ParseOutcome::error, "bad flag syntax: --=x"},
      {{"-h"}, ParseOutcome::help, ""},
      {{"--help"}, ParseOutcome::help, ""},
      {{"-help"}, ParseOutcome::help, ""},
      {{"--h"}, ParseOutcome::help, ""},
      {{"--quiet", "--help", "--bogus"}, ParseOutcome::help, ""},
      {{"--bogus", "--help"}, ParseOutcome::error, "flag provided but not defined: -bogus"},
      {{"extra", "--bogus"}, ParseOutcome::ok, ""},  // parsing stopped at "extra"
      {{"--", "--bogus"}, ParseOutcome::ok, ""},
      {{"-"}, ParseOutcome::ok, ""},  // a lone dash is not an option
  };
  for (const auto& c : cases) {
    Options opts;
    auto got = parseOptions(c.args, opts);
    EXPECT_EQ(got.kind, c.kind) << c.args[0];
    EXPECT_EQ(got.message, c.message) << c.args[0];
  }
}

TEST(ParseOptions, SetsValuesByEveryAcceptedSpelling) {
  Options opts;
  const std::vector<std::string> args = {
      "-image", "a/b", "--tag=v1", "--port", "9000", "-data-dir=", "--privileged",
      "--quiet=false", "-remove-image=T", "--mode=cloud", "--env", "testnet",
      "--edition", "pro", "--ssh-host=h", "--ssh-port", "2222", "--ssh-user", "-dash-value",
      "--port=9001", "stray", "--edition", "enterprise"};
  ASSERT_EQ(parseOptions(args, opts).kind, ParseOutcome::ok);
  EXPECT_EQ(opts.image, "a/b");
  EXPECT_EQ(opts.tag, "v1");
  EXPECT_EQ(opts.port, "9001");  // the last value wins
  EXPECT_EQ(opts.dataDir, "");
  EXPECT_TRUE(opts.privileged);
  EXPECT_FALSE(opts.quiet);
  EXPECT_TRUE(opts.removeImage);
  EXPECT_EQ(opts.mode, "cloud");
  EXPECT_EQ(opts.env, "testnet");
  EXPECT_EQ(opts.edition, "pro");  // after the stray argument nothing is read
  EXPECT_EQ(opts.sshHost, "h");
  EXPECT_EQ(opts.sshPort, "2222");
  EXPECT_EQ(opts.sshUser, "-dash-value");  // a text option takes the next argument as it is
}

TEST(ParseOptions, BooleanSpellings) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"t", true}, {"T", true}, {"true", true}, {"TRUE", true}, {"True", true},
      {"0", false}, {"f", false}, {"F", false}, {"false", false}, {"FALSE", false}, {"False", false}};
  for (auto [text, want] : cases) {
    Options opts;
    opts.quiet = !want;
    const std::vector<std::string> args = {std::string("--quiet=") + text};
    ASSERT_EQ(parseOptions(args, opts).kind, ParseOutcome::ok) << text;
    EXPECT_EQ(opts.quiet, want) << text;
  }
}

TEST(ParseOptions, MarksImageAndTagWheneverTheyOccur) {
  struct Case {
    std::vector<std::string> args;
    bool image, tag;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"--tag", "latest"}, false, true},  // the default value still counts
      {{"--image=vezozozaz/devarizarar"}, true, false},
      {{"--image", "x", "--tag", "y"}, true, true},
      {{"--port", "1", "stray", "--tag", "y"}, false, false},
  };
  for (const auto& c : cases) {
    Options opts;
    ASSERT_EQ(parseOptions(c.args, opts).kind, ParseOutcome::ok);
    EXPECT_EQ(opts.imageGiven, c.image);
    EXPECT_EQ(opts.tagGiven, c.tag);
  }
}

}  // namespace
}  // namespace zelko::server
