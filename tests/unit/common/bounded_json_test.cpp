// Nesting is refused while parsing, before a document exists that a recursive walk
// (copy, dump, destruction in older libraries) could overflow the stack with.
#include <gtest/gtest.h>

#include "common/bounded_json.h"

namespace zelko {
namespace {

std::string nested(int levels, char open = '[', char close = ']', std::string_view inner = "1") {
  return std::string(static_cast<std::size_t>(levels), open) + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), close);
}

TEST(BoundedJson, RefusesNestingPastTheLimitAndKeepsEverythingElse) {
  std::string deepMembers;
  for (int i = 0; i < 200000; ++i) deepMembers += "{\"a\":";
  deepMembers += "1" + std::string(200000, '}');
  struct Case {
    std::string text;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), ""},
      {nested(kMaxJsonDepth + 1), "JSON is nested deeper than 128 levels"},
      {nested(100000), "JSON is nested deeper than 128 levels"},
      // Unclosed: the limit is met before the end of the input is.
      {std::string(400000, '['), "JSON is nested deeper than 128 levels"},
      {deepMembers, "JSON is nested deeper than 128 levels"},
      {R"({"a":[{"b":[]}],"c":"x"})", ""},
      {"[1,2", "unexpected end of JSON input"},
      {"[1,}", "invalid JSON near byte 4"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto ordered = parseBoundedJson<nlohmann::ordered_json>(c.text);
    auto plain = parseBoundedJson<nlohmann::json>(c.text);
    EXPECT_EQ(ordered ? std::string() : ordered.error().message(), c.error);
    EXPECT_EQ(plain ? std::string() : plain.error().message(), c.error);
    if (!ordered) {
      EXPECT_TRUE(ordered.error().is(ErrorKind::parse));
    }
  }
}

TEST(BoundedJson, ParsedDocumentMatchesTheLibrarysOwnParse) {
  const std::string text = R"({"z":1,"a":[true,null,2.5,"t\u00e9"],"m":{"k":-3}})";
  auto got = parseBoundedJson<nlohmann::ordered_json>(text);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, nlohmann::ordered_json::parse(text));
  EXPECT_EQ(got->dump(), nlohmann::ordered_json::parse(text).dump()) << "member order is kept";
}

TEST(BoundedJson, ShapeReadersGetADiscardedValueForWhatTheyCannotUse) {
  EXPECT_TRUE(parseBoundedJsonOrDiscarded(nested(kMaxJsonDepth + 1)).is_discarded());
  EXPECT_TRUE(parseBoundedJsonOrDiscarded("{\"a\":").is_discarded());
  EXPECT_EQ(parseBoundedJsonOrDiscarded(R"({"a":[1]})")["a"][0], 1);
}

TEST(BoundedJson, FirstValueOnlyIgnoresWhatFollows) {
  auto first = parseBoundedJson(R"({"a":1} trailing)", kMaxJsonDepth, true);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)["a"], 1);
  EXPECT_EQ(parseBoundedJson(R"({"a":1} trailing)").error().message(), "invalid JSON near byte 11");
  EXPECT_EQ(parseBoundedJson(nested(3), 2).error().message(), "JSON is nested deeper than 2 levels");
}

}  // namespace
}  // namespace zelko
