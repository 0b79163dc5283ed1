#include <gtest/gtest.h>

#include "signing/internal.h"

namespace signing::internal {
namespace {

TEST(IsBlank, OnlyUnicodeWhiteSpaceIsBlank) {
  struct Case {
    std::string_view text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {" ", true},
      {"\t\n\v\f\r ", true},
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000", true},
      {"a", false},
      {"  a  ", false},
      {std::string_view("\0", 1), false},  // NUL is not white space
      {"\u200b", false},                   // zero width space: a format character
      {"\u180e", false},                   // no longer white space
      {"\ufeff", false},
      {"\xc2", false},                     // cut-short sequence
      {"\xc2\x20", false},                 // lead byte followed by a space
      {"\xc0\xa0", false},                 // overlong form of a space
      {"\xe3\x80", false},                 // first two bytes of U+3000
      {"\xed\xa0\x80", false},             // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(isBlank(c.text), c.blank);
  }
}

TEST(Quote, EscapesWhatCannotBeReadAsItIs) {
  struct Case {
    std::string_view text;
    const char* quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"zelko.message.v2", "\"zelko.message.v2\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string_view("\0\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"\xc3(", "\"\\xc3(\""},
      {"café ✓ 🚀", "\"café ✓ 🚀\""},
      {"\u0085\u00a0\u00ad", "\"\\u0085\\u00a0\\u00ad\""},
      {"a\u200bb\u2028", "\"a\\u200bb\\u2028\""},
      {"\ufeff\U000e0001", "\"\\ufeff\\U000e0001\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quote(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace signing::internal
