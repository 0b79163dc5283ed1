#include <gtest/gtest.h>

#include "common/bounded_json.h"
#include "request_routing.h"

namespace zelko::proxy::detail {
namespace {

struct BodyCase {
  const char* name;
  std::string body;
  bool wellFormed;
  bool rootIsObject;
  bool modelIsString;
  std::string model;
  bool stream;
  bool quick;  // answered by the quick pass, without the parser
};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(TopLevelMembers, FindsTheTopLevelModelAndStreamExactlyAsTheParserWould) {
  using namespace std::string_literals;
  const std::vector<BodyCase> cases = {
      {"plain chat", R"({"model":"gpt","messages":[{"role":"user","content":"hi"}]})", true, true, true, "gpt", false, true},
      {"model in nested objects does not count",
       R"({"messages":[{"model":"inner"}],"metadata":{"model":"x","stream":true},"model":"outer"})", true, true, true,
       "outer", false, true},
      {"model inside a string does not count", R"({"note":"\"model\":\"fake\", \\","model":"real"})", true, true, true,
       "real", false, true},
      {"the last of duplicates counts", R"({"model":"a","stream":true,"model":"b","stream":false})", true, true, true,
       "b", false, true},
      {"a later model of another type", R"({"model":"a","model":7})", true, true, false, "", false, true},
      {"model as an object", R"({"model":{"name":"a"}})", true, true, false, "", false, true},
      {"missing model", R"({"stream":true})", true, true, false, "", true, true},
      {"stream as text is not true", R"({"model":"m","stream":"true"})", true, true, true, "m", false, true},
      {"stream as a number is not true", R"({"model":"m","stream":1})", true, true, true, "m", false, true},
      {"whitespace everywhere", " \r\n\t{ \"model\" : \"m\" ,\n\"stream\" : true , \"a\" : [ 1 , -2.5 , null ] } \n",
       true, true, true, "m", true, true},
      {"UTF-8 text", "{\"model\":\"\xD0\xBC\xD0\xBE\",\"x\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}", true, true, true,
       "\xD0\xBC\xD0\xBE", false, true},
      {"DEL is plain text", "{\"model\":\"a\x7F\"}", true, true, true, "a\x7F", false, true},
      {"an escaped key is decoded", R"({"mod\u0065l":"esc"})", true, true, true, "esc", false, false},
      {"an escaped model is decoded", R"({"model":"a\/b"})", true, true, true, "a/b", false, false},
      {"a surrogate pair", R"({"model":"m","x":"\uD83D\uDE00"})", true, true, true, "m", false, false},
      {"a lone low surrogate", R"({"model":"m","x":"\uDE00"})", false, false, false, "", false, false},
      {"an exponent", R"({"model":"m","n":1.5e3})", true, true, true, "m", false, false},
      {"a number that overflows", R"({"model":"m","n":1e400})", false, false, false, "", false, false},
      {"400 digits overflow too", "{\"model\":\"m\",\"n\":" + std::string(400, '9') + "}", false, false, false, "",
       false, false},
      {"a byte order mark", "\xEF\xBB\xBF{\"model\":\"m\"}", true, true, true, "m", false, false},
      {"deep nesting", "{\"model\":\"m\",\"d\":" + nested(100) + "}", true, true, true, "m", false, false},
      {"an array at the root", R"(["model"])", true, false, false, "", false, false},
      {"an overlong UTF-8 form", "{\"model\":\"m\",\"x\":\"\xC0\xAF\"}", false, false, false, "", false, false},
      {"an encoded surrogate", "{\"model\":\"m\",\"x\":\"\xED\xA0\x80\"}", false, false, false, "", false, false},
      {"a cut UTF-8 sequence", "{\"model\":\"m\",\"x\":\"\xE2\x82\"}", false, false, false, "", false, false},
      {"a raw tab in a string", "{\"model\":\"a\tb\"}", false, false, false, "", false, false},
      {"a trailing comma", R"({"model":"m",})", false, false, false, "", false, false},
      {"a leading zero", R"({"model":"m","n":01})", false, false, false, "", false, false},
      {"text after the object", R"({"model":"m"} x)", false, false, false, "", false, false},
      // The parser takes a NUL for the end of the input; the quick pass leaves it to it.
      {"a NUL ends the document", "{\"model\":\"m\"}\0 x"s, true, true, true, "m", false, false},
      {"an unclosed array", R"({"model":"m","a":[1,2})", false, false, false, "", false, false},
      {"a bad literal", R"({"model":"m","a":tru})", false, false, false, "", false, false},
      {"empty", "", false, false, false, "", false, false},
  };
  for (const auto& c : cases) {
    const auto got = readTopLevel(c.body);
    ASSERT_EQ(got.has_value(), c.wellFormed) << c.name;
    if (got) {
      EXPECT_EQ(got->rootIsObject, c.rootIsObject) << c.name;
      EXPECT_EQ(got->modelIsString, c.modelIsString) << c.name;
      EXPECT_EQ(got->model, c.model) << c.name;
      EXPECT_EQ(got->stream, c.stream) << c.name;
    }
    TopLevelMembers quick;
    EXPECT_EQ(quickTopLevel(c.body, quick), c.quick) << c.name;
  }
}

TEST(TopLevelMembers, ABodyNestedPastTheLimitIsRefusedWhateverElseItHolds) {
  std::string members;
  for (int i = 0; i < 200000; ++i) members += "{\"a\":";
  for (const std::string& body : {"{\"model\":\"m\",\"d\":" + nested(kMaxJsonDepth) + "}",
                                  "{\"model\":\"m\",\"d\":" + std::string(100000, '[') + "}", members}) {
    const auto got = readTopLevel(body);
    ASSERT_TRUE(got.has_value()) << body.substr(0, 30);
    EXPECT_TRUE(got->tooDeep) << body.substr(0, 30);
    EXPECT_FALSE(got->rootIsObject);
  }
  const auto fits = readTopLevel("{\"model\":\"m\",\"d\":" + nested(kMaxJsonDepth - 1) + "}");
  ASSERT_TRUE(fits.has_value());
  EXPECT_FALSE(fits->tooDeep);
  EXPECT_EQ(fits->model, "m");
}

TEST(TopLevelMembers, TheModelIsReplacedInPlaceWhereTheQuickPassFoundIt) {
  struct Case {
    std::string body;
    int spans;  // -1: left to a parsed document
    std::string rewritten;
  };
  const Case cases[] = {
      {R"({"model":"fast","messages":[{"model":"inner"}]})", 1, R"({"model":"gpt \"x\"","messages":[{"model":"inner"}]})"},
      {R"({ "model" : "a" , "x":1, "model":"b"})", 2, R"({ "model" : "gpt \"x\"" , "x":1, "model":"gpt \"x\""})"},
      {R"({"model":7,"model":"b"})", 2, R"({"model":"gpt \"x\"","model":"gpt \"x\""})"},
      {R"({"model":"a","model":"a","model":"a","model":"a","model":"a"})", -1, ""},
      {R"({"mod\u0065l":"a"})", -1, ""},
  };
  for (const auto& c : cases) {
    const auto got = readTopLevel(c.body);
    ASSERT_TRUE(got.has_value()) << c.body;
    EXPECT_EQ(got->modelSpanCount, c.spans) << c.body;
    if (c.spans > 0) {
      EXPECT_EQ(withModel(c.body, got->modelSpans, got->modelSpanCount, "gpt \"x\""), c.rewritten);
    }
  }
}

}  // namespace
}  // namespace zelko::proxy::detail
