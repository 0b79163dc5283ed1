#include "usage_stats.h"

#include <gtest/gtest.h>

namespace zelko::proxy::detail {
namespace {

using Json = nlohmann::ordered_json;

TEST(UsageOf, EveryProvidersForm) {
  const struct {
    const char* name;
    const char* doc;
    std::optional<TokenUse> want;
  } cases[] = {
      {"OpenAI chat", R"({"usage":{"prompt_tokens":3,"completion_tokens":5,"total_tokens":8}})", TokenUse{3, 5}},
      {"OpenAI responses event", R"({"type":"response.completed","response":{"usage":{"input_tokens":4,"output_tokens":6}}})",
       TokenUse{4, 6}},
      {"Claude with cache", R"({"usage":{"input_tokens":3,"cache_read_input_tokens":10,"cache_creation_input_tokens":2,"output_tokens":5}})",
       TokenUse{15, 5}},
      {"Claude message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":3,"output_tokens":1}}})",
       TokenUse{3, 1}},
      {"Gemini with thoughts", R"({"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":5,"thoughtsTokenCount":7}})",
       TokenUse{3, 12}},
      {"negative and wrong types count as nothing", R"({"usage":{"prompt_tokens":-3,"completion_tokens":"5"}})", TokenUse{0, 0}},
      {"no usage", R"({"choices":[]})", std::nullopt},
      {"not an object", R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(usageOf(Json::parse(c.doc)), c.want) << c.name;
}

TEST(UsageTap, ReadsStreamsPieceByPiece) {
  const std::string claude =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":3,\"output_tokens\":1}}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"usage\"}}\n\n"
      "event: message_delta\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":5}}\n\n";
  const std::string gemini =
      "[{\"candidates\":[]}\n,{\"candidates\":[],\"usageMetadata\":{\"promptTokenCount\":3,\"candidatesTokenCount\":5}}\n]";
  for (const auto& [name, stream, want] : std::vector<std::tuple<std::string, std::string, TokenUse>>{
           {"claude events", claude, TokenUse{3, 5}}, {"gemini array", gemini + "\n", TokenUse{3, 5}}}) {
    for (std::size_t cut : {std::size_t(1), std::size_t(7), stream.size()}) {
      UsageTap tap;
      for (std::size_t at = 0; at < stream.size(); at += cut) tap.piece(std::string_view(stream).substr(at, cut));
      EXPECT_EQ(tap.use(), want) << name << " in pieces of " << cut;
    }
  }
  UsageTap whole;
  whole.whole(R"({"usage":{"prompt_tokens":2,"completion_tokens":1}})");
  EXPECT_EQ(whole.use(), (TokenUse{2, 1}));
}

TEST(UsageTap, PassesOverALineOverItsCap) {
  UsageTap tap;
  tap.piece("data: {\"usage\":{\"prompt_tokens\":9,\"x\":\"");
  tap.piece(std::string(2u << 20, 'a'));
  tap.piece("\"}}\ndata: {\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2}}\n");
  EXPECT_EQ(tap.use(), (TokenUse{1, 2}));
}

TEST(UsageStats, CountsPerAccountAndModelWithinItsBound) {
  UsageStats stats;
  stats.record("claude-api-key[0]", "sonnet", false, TokenUse{3, 5});
  stats.record("claude-api-key[0]", "sonnet", true, std::nullopt);
  stats.record("gemini-api-key[0]", "flash", false, TokenUse{1, 1});
  Json j = stats.toJson();
  EXPECT_EQ(j["total"], (Json{{"requests", 3}, {"failures", 1}, {"input-tokens", 4}, {"output-tokens", 6}}));
  EXPECT_EQ(j["accounts"][0], (Json{{"account", "claude-api-key[0]"}, {"model", "sonnet"}, {"requests", 2}, {"failures", 1},
                                    {"input-tokens", 3}, {"output-tokens", 5}}));
  for (std::size_t i = 0; i < UsageStats::kMaxPairs + 50; ++i) stats.record("a", "m" + std::to_string(i), false, std::nullopt);
  j = stats.toJson();
  EXPECT_EQ(j["accounts"].size(), UsageStats::kMaxPairs + 1);  // the rest counted as "(other)"
  EXPECT_EQ(j["total"]["requests"], 3 + UsageStats::kMaxPairs + 50);
  stats.clear();
  EXPECT_EQ(stats.toJson()["total"]["requests"], 0);
}

}  // namespace
}  // namespace zelko::proxy::detail
