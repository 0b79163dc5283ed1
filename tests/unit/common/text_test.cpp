#include <gtest/gtest.h>

#include "common/text.h"

using namespace std::chrono_literals;

namespace zelko {
namespace {

TEST(Quote, EscapesLikeTheMessagesExpect) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"Install", R"("Install")"},
      {"a \"b\" c", R"("a \"b\" c")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"em — dash, arrow →, ü", "\"em — dash, arrow →, ü\""},
      {"\xc2\xa0", R"("\u00a0")"},            // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},        // zero-width space
      {"\xef\xbb\xbf", R"("\ufeff")"},        // byte-order mark
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use, plane 15
      {"\xff", R"("\xff")"},                  // invalid byte
      {"a\xc3", R"("a\xc3")"},                // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong slash
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"😀", "\"😀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(FormatDuration, UsesUnitLettersWithoutLeadingZeroUnits) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {0s, "0s"},
      {5s, "5s"},
      {90s, "1m30s"},
      {2min, "2m0s"},
      {1h, "1h0m0s"},
      {3h + 2min + 1s, "3h2m1s"},
      {500ms, "500ms"},
      {1500ms, "1.5s"},
      {1ms + 500us, "1.5ms"},
      {2us, "2µs"},
      {999ns, "999ns"},
      {-5s, "-5s"},
      {120h, "120h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
}

TEST(TextHelpers, TrimSplitAndCase) {
  EXPECT_EQ(trimSpace("  \t pro \r\n"), "pro");
  EXPECT_EQ(trimSpace(" \n "), "");
  EXPECT_EQ(toLower("KaLi"), "kali");
  EXPECT_EQ(splitLines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(splitLines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(startsWith("devarizarar", "deva"));
  EXPECT_FALSE(endsWith("a", "ab"));
}

}  // namespace
}  // namespace zelko
