#include <gtest/gtest.h>

#include "common/windows_text.h"

namespace zelko {
namespace {

TEST(WindowsQuoteArg, EveryArgumentArrivesWhole) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},  // backslashes without quotes stay as they are
      {R"(\")", R"("\\\"")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {"it's", "it's"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsQuoteArg(c.in), c.want) << c.in;
  EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\zelko\zelko-client.exe)", {"update", "--data-dir", R"(D:\my data)"}),
            R"("C:\Program Files\zelko\zelko-client.exe" update --data-dir "D:\my data")");
}

TEST(WideText, RoundTripsAndReplacesInvalidInput) {
  const std::string samples[] = {"", "ascii", "em — dash", "ü", "😀 emoji", "C:\\Users\\Zoë"};
  for (const auto& s : samples) EXPECT_EQ(narrow(widen(s)), s) << s;
  EXPECT_EQ(widen("😀").size(), 2u);  // a surrogate pair
  EXPECT_EQ(narrow(widen("a\xff" "b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(narrow(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zelko
