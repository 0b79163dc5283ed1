// The model list and single-model reads of each shape: answered by the proxy from its
// accounts, each shape listing only what its own endpoints can serve.
#include "proxy_fixture.h"

namespace zelko::proxy::test {
namespace {

using ModelReads = ThreeProviders;

std::vector<std::string> ids(const Json& list, const char* key, const char* field) {
  std::vector<std::string> out;
  for (const auto& m : list[key]) out.push_back(m[field]);
  return out;
}

TEST_F(ModelReads, EachShapeListsWhatItsEndpointsCanServe) {
  Client client(proxy->port());
  const std::vector<std::string> all{"gemini-stand-in", "claude-stand-in", "sonnet", "gpt-stand-in", "fast"};
  auto openaiList = client.get("/v1/models");
  ASSERT_EQ(openaiList.status, 200);
  EXPECT_EQ(ids(openaiList.json(), "data", "id"), all);
  // /v1/messages reaches every account through translation.
  auto claudeList = client.get("/v1/models", {{"anthropic-version", "2023-06-01"}});
  ASSERT_EQ(claudeList.status, 200);
  EXPECT_EQ(ids(claudeList.json(), "data", "id"), all);
  EXPECT_EQ(claudeList.json()["data"][0]["type"], "model");
  // generateContent reaches Gemini accounts alone, under either API version.
  for (const auto& [target, headers] : std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>{
           {"/v1beta/models", {}}, {"/v1/models", {{"x-goog-api-key", "k"}}}}) {
    auto g = client.get(target, headers);
    ASSERT_EQ(g.status, 200) << target;
    EXPECT_EQ(ids(g.json(), "models", "name"), std::vector<std::string>{"models/gemini-stand-in"}) << target;
  }
}

TEST_F(ModelReads, ReadsOneModelInTheCallersShape) {
  Client client(proxy->port());
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* field;  // of the answer's JSON that names the model (or the error)
    std::string value;
  };
  for (const Case& c : std::vector<Case>{
           {"/v1/models/fast", {}, 200, "id", "fast"},
           {"/v1/models/sonnet", {}, 200, "id", "sonnet"},
           {"/v1/models/sonnet", {{"anthropic-version", "2023-06-01"}}, 200, "display_name", "sonnet"},
           {"/v1beta/models/gemini-stand-in", {}, 200, "name", "models/gemini-stand-in"},
           {"/v1beta/models/models%2Fgemini-stand-in", {}, 200, "name", "models/gemini-stand-in"},
           {"/v1beta/models/sonnet", {}, 404, "", ""},
           {"/v1/models/nobody", {}, 404, "", ""},
           {"/v1/models/nobody", {{"anthropic-version", "2023-06-01"}}, 404, "", ""},
       }) {
    SCOPED_TRACE(c.target);
    auto r = client.get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    const Json j = r.json();
    if (c.status == 200) {
      EXPECT_EQ(j[c.field], c.value);
    } else if (c.target.starts_with("/v1beta")) {
      EXPECT_EQ(j["error"]["status"], "NOT_FOUND");
    } else if (!c.headers.empty()) {
      EXPECT_EQ(j["type"], "error");
    } else {
      EXPECT_EQ(j["error"]["code"], "not_found");
    }
  }
  EXPECT_EQ(client.get("/v1/models/fast").json()["owned_by"], "local");
  EXPECT_EQ(client.send(http::verb::post, "/v1/models/fast", "{}").status, 405);
  EXPECT_EQ(client.send(http::verb::post, "/v1/models", "{}").status, 405);
  EXPECT_EQ(openai.requestCount() + claude.requestCount() + gemini.requestCount(), 0u) << "answered by the proxy alone";
}

}  // namespace
}  // namespace zelko::proxy::test
