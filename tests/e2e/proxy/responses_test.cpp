// The Responses API (POST /v1/responses) end to end: passed through to OpenAI-shaped
// accounts as it is, plain and streamed, with tool calls and previous_response_id, and
// translated for models of Claude and Gemini accounts.
#include "proxy_fixture.h"

namespace zelko::proxy::test {
namespace {

using Responses = ThreeProviders;

Json responsesRequest(const std::string& model, const Json& input, bool stream = false) {
  Json j{{"model", model}, {"input", input}};
  if (stream) j["stream"] = true;
  return j;
}

const Json weatherTool = Json::array({Json{{"type", "function"},
                                           {"name", "get_weather"},
                                           {"description", "the weather of a city"},
                                           {"parameters", Json{{"type", "object"},
                                                               {"properties", Json{{"location", Json{{"type", "string"}}}}},
                                                               {"required", Json::array({"location"})}}}}});

TEST_F(Responses, PassesPlainAndStreamedAnswersOfAnOpenAIAccountThrough) {
  Client client(proxy->port());
  auto r = client.post("/v1/responses", responsesRequest("fast", "hi"), {{"Authorization", "Bearer client"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json j = r.json();
  EXPECT_EQ(j["object"], "response");
  EXPECT_EQ(j["output"][0]["content"][0]["text"], "openai:gpt-stand-in:openai-key says hello");
  const auto seen = openai.requests().back();
  EXPECT_EQ(seen.target, "/v1/responses");
  EXPECT_EQ(Json::parse(seen.body)["model"], "gpt-stand-in") << "the alias goes out as the provider's name";
  EXPECT_EQ(seen.header("authorization"), "Bearer openai-key");
  EXPECT_EQ(r.header("x-request-id"), "req_standin_1") << "the provider's headers come back";

  auto s = client.post("/v1/responses", responsesRequest("gpt-stand-in", "hi", true));
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.header("content-type"), "text/event-stream");
  const auto events = sseEvents(s.body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "response.created");
  EXPECT_EQ(events.back().name, "response.completed");
  std::string text;
  for (const auto& e : events) {
    if (e.name == "response.output_text.delta") text += e.data["delta"].get<std::string>();
  }
  EXPECT_EQ(text, "openai:gpt-stand-in:openai-key says hello");
}

TEST_F(Responses, PassesToolCallsAndPreviousResponseIdsThrough) {
  Client client(proxy->port());
  Json ask = responsesRequest("fast", "weather in Paris?");
  ask["tools"] = weatherTool;
  auto first = client.post("/v1/responses", ask);
  ASSERT_EQ(first.status, 200) << first.body;
  const Json call = first.json()["output"][0];
  EXPECT_EQ(call["type"], "function_call");
  EXPECT_EQ(call["name"], "get_weather");
  EXPECT_EQ(Json::parse(call["arguments"].get<std::string>()), (Json{{"location", "Paris"}}));

  Json answer = responsesRequest("fast", Json::array({Json{{"type", "function_call_output"},
                                                           {"call_id", call["call_id"]},
                                                           {"output", "sunny"}}}));
  answer["previous_response_id"] = first.json()["id"];
  answer["tools"] = weatherTool;
  auto second = client.post("/v1/responses", answer);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json()["output"][0]["content"][0]["text"],
            "openai:gpt-stand-in:openai-key after " + first.json()["id"].get<std::string>() + " got sunny says hello");

  // The provider's own refusal of an unknown id comes back unchanged.
  Json unknown = responsesRequest("fast", "hi");
  unknown["previous_response_id"] = "resp_nobody";
  auto refused = client.post("/v1/responses", unknown);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json()["error"]["code"], "previous_response_not_found");
}

TEST_F(Responses, GeminiEmbeddingsPassThrough) {
  Client client(proxy->port());
  Json one{{"content", Json{{"parts", Json::array({Json{{"text", "abcd"}}})}}}};
  auto r = client.post("/v1beta/models/gemini-stand-in:embedContent", one);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["embedding"]["values"], Json::array({0.25, 0.5, 4.0}));
  auto batch = client.post("/v1beta/models/gemini-stand-in:batchEmbedContents",
                           Json{{"requests", Json::array({one, one})}});
  ASSERT_EQ(batch.status, 200) << batch.body;
  EXPECT_EQ(batch.json()["embeddings"].size(), 2u);
  EXPECT_EQ(gemini.requests().back().target, "/v1beta/models/gemini-stand-in:batchEmbedContents");
}

TEST_F(Responses, AreTranslatedForClaudeAndGeminiPlainAndStreamedWithTools) {
  Client client(proxy->port());
  for (const std::string model : {"sonnet", "gemini-stand-in"}) {
    const std::string kind = model == "sonnet" ? "claude:claude-stand-in:claude-key" : "gemini:gemini-stand-in:gemini-key";
    for (bool stream : {false, true}) {
      SCOPED_TRACE(model + (stream ? " streamed" : ""));
      Json ask = responsesRequest(model, "hi", stream);
      ask["instructions"] = "be brief";
      auto r = client.post("/v1/responses", ask);
      ASSERT_EQ(r.status, 200) << r.body;
      Json done;
      if (stream) {
        const auto events = sseEvents(r.body);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().name, "response.created");
        EXPECT_EQ(events.back().name, "response.completed");
        done = events.back().data["response"];
      } else {
        done = r.json();
      }
      EXPECT_EQ(done["object"], "response");
      EXPECT_EQ(done["model"], model);
      EXPECT_EQ(done["status"], "completed");
      EXPECT_EQ(done["output"][0]["content"][0]["text"], kind + " says hello");
      EXPECT_GT(done["usage"]["total_tokens"].get<int>(), 0);

      ask["tools"] = weatherTool;
      auto call = client.post("/v1/responses", ask);
      ASSERT_EQ(call.status, 200) << call.body;
      const Json item = stream ? sseEvents(call.body).back().data["response"]["output"][0] : call.json()["output"][0];
      EXPECT_EQ(item["type"], "function_call");
      EXPECT_EQ(item["name"], "get_weather");
      EXPECT_EQ(Json::parse(item["arguments"].get<std::string>()), (Json{{"location", "Paris"}}));

      Json answer = responsesRequest(model, Json::array({Json{{"role", "user"}, {"content", "hi"}},
                                                         Json{{"type", "function_call"}, {"call_id", item["call_id"]}, {"name", "get_weather"}, {"arguments", item["arguments"]}},
                                                         Json{{"type", "function_call_output"}, {"call_id", item["call_id"]}, {"output", "sunny"}}}),
                                     stream);
      answer["tools"] = weatherTool;
      auto result = client.post("/v1/responses", answer);
      ASSERT_EQ(result.status, 200) << result.body;
      EXPECT_NE(result.body.find("got sunny says hello"), std::string::npos) << result.body;
    }
  }
}

TEST_F(Responses, PreviousResponseIdIsRefusedClearlyWhereTheAccountCannotKeepOne) {
  Client client(proxy->port());
  Json ask = responsesRequest("sonnet", "hi");
  ask["previous_response_id"] = "resp_1";
  auto r = client.post("/v1/responses", ask);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.json()["error"]["message"].get<std::string>().find("send the whole conversation"), std::string::npos) << r.body;
  EXPECT_EQ(claude.requestCount(), 0u);
}

}  // namespace
}  // namespace zelko::proxy::test
