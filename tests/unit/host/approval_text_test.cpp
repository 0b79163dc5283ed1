// What the desktop user approves must read as what runs: every character that draws
// nothing, breaks the line or reorders the text is shown as an escape.
#include <gtest/gtest.h>

#include "host/approval_text.h"

namespace zelko::host {
namespace {

TEST(ApprovalText, ShowsEveryInvisibleOrLineBreakingCharacterAsAnEscape) {
  struct Case {
    const char* name;
    std::string in;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text is kept", "ls -la ~/über", "ls -la ~/über"},
      {"line feed, return, tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"C0, DEL and C1 controls", "a\x1b[2Jb\x7f\xc2\x85", "a\\x1b[2Jb\\x7f\\u0085"},
      {"bidi override", "echo \xe2\x80\xae" "cba", "echo \\u202ecba"},
      {"line separator", "echo safe\xe2\x80\xa8rm -rf ~", "echo safe\\u2028rm -rf ~"},
      {"paragraph separator", "echo safe\xe2\x80\xa9rm -rf ~", "echo safe\\u2029rm -rf ~"},
      {"zero-width space", "r\xe2\x80\x8bm", "r\\u200bm"},
      {"zero-width joiner and word joiner", "a\xe2\x80\x8d\xe2\x81\xa0" "b", "a\\u200d\\u2060b"},
      {"byte order mark", "\xef\xbb\xbfrm", "\\ufeffrm"},
      {"soft hyphen", "c\xc2\xad" "url", "c\\u00adurl"},
      {"Arabic number sign (Cf)", "\xd8\x80" "1", "\\u06001"},
      {"tag characters above the BMP", "x\xf3\xa0\x80\x81y", "x\\U000e0001y"},
      {"bytes that are not UTF-8", "a\xff" "b\xe2\x80", "a\\xffb\\xe2\\x80"},
      // Visible neighbours of the escaped ranges stay as they are.
      {"en dash, ellipsis, NBSP", "a\xe2\x80\x93\xe2\x80\xa6\xc2\xa0" "b", "a\xe2\x80\x93\xe2\x80\xa6\xc2\xa0" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(visibleControlText(c.in), c.shown) << c.name;
}

TEST(ApprovalText, ShortenedDetailCutsAtAWholeCharacter) {
  std::size_t hidden = 0;
  EXPECT_EQ(shortenedDetail("short", 10, hidden), "short");
  EXPECT_EQ(hidden, 0u);
  // "é" is two bytes: a cut inside it backs up to before it.
  EXPECT_EQ(shortenedDetail("abcé", 4, hidden), "abc…");
  EXPECT_EQ(hidden, 2u);
}

}  // namespace
}  // namespace zelko::host
