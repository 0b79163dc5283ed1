// Peers that try to crash the proxy, make it hand one client's answer to another, or make
// it hold memory without end: each is answered within its limits and the proxy serves on.
#include <sys/stat.h>

#include <cstdio>

#include "proxy_fixture.h"
#include "scripted_upstream.h"

namespace zelko::proxy::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* managementKey = kTestManagementKey;

class HostilePeers : public ::testing::Test {
 protected:
  HostilePeers() {
    config = defaultConfig();
    config.authDir = (dir / "auth").string();
    std::filesystem::create_directory(dir / "auth");
    enableManagement(config);
    config.openaiCompatibility = {
        OpenAICompatibility{"local", openai.baseUrl() + "/v1", {"ok-1"}, {{"gpt-stand-in", "fast"}}, {}}};
    config.claudeApiKey = {KeyAccount{"claude-key", claude.baseUrl(), {{"claude-stand-in", "sonnet"}}, {}}};
    config.geminiApiKey = {KeyAccount{"gemini-key", gemini.baseUrl(), {{"gemini-stand-in", ""}}, {}}};
  }
  RunningProxy& start(ServiceOptions options = RunningProxy::fastOptions()) {
    proxy = std::make_unique<RunningProxy>(config, dir.path(), options);
    EXPECT_EQ(proxy->buildError(), "");
    return *proxy;
  }
  static std::vector<std::pair<std::string, std::string>> auth(const std::string& key = managementKey) {
    return {{"X-Management-Key", key}};
  }
  // The proxy still serves an ordinary request.
  void expectServing() {
    Client client(proxy->port());
    EXPECT_EQ(client.post("/v1/chat/completions", chat("fast", "still there?")).status, 200);
  }

  StandInProvider openai{ProviderKind::openai};
  StandInProvider claude{ProviderKind::claude};
  StandInProvider gemini{ProviderKind::gemini};
  testing::TempDir dir;
  Config config;
  std::unique_ptr<RunningProxy> proxy;
};

std::string deepArray(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }
std::string deepMember(std::size_t levels) {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += "{\"a\":";
  return s + "1" + std::string(levels, '}');
}

TEST_F(HostilePeers, DeepJsonIsRefusedOnEveryPathThatParsesIt) {
  auto& p = start();
  Client client(p.port());
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    int status;
  };
  const Case cases[] = {
      // An alias makes the proxy rewrite the body; a Claude account translates it.
      {"aliased chat", "/v1/chat/completions", R"({"model":"fast","x":)" + deepArray(100000) + "}", 400},
      {"translated chat", "/v1/chat/completions", R"({"model":"sonnet","messages":[],"x":)" + deepMember(200000) + "}", 400},
      {"pass-through chat", "/v1/chat/completions", R"({"model":"gpt-stand-in","x":)" + deepArray(129) + "}", 400},
      {"within the limit", "/v1/chat/completions",
       R"({"model":"fast","messages":[{"role":"user","content":"hi"}],"x":)" + deepArray(120) + "}", 200},
  };
  for (const auto& c : cases) {
    auto r = client.send(http::verb::post, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (c.status == 400) {
      EXPECT_NE(r.body.find("nested deeper than 128 levels"), std::string::npos) << c.name;
    }
  }
  // Management bodies and uploaded credential files.
  const std::string deepFile = R"({"type":"claude","api-key":"k","x":)" + deepArray(400000) + "}";
  auto upload = client.send(http::verb::post, "/v0/management/auth-files?name=deep.json", deepFile, auth());
  EXPECT_EQ(upload.status, 400) << upload.body;
  EXPECT_NE(upload.body.find("nested deeper"), std::string::npos) << upload.body;
  EXPECT_FALSE(std::filesystem::exists(dir / "auth" / "deep.json"));
  auto account = client.send(http::verb::post, "/v0/management/claude-api-key", deepMember(100000), auth());
  EXPECT_EQ(account.status, 400) << account.body;
  expectServing();
}

TEST_F(HostilePeers, ADeepCredentialFileInTheFolderIsSkippedAndListingsGoOn) {
  auto& p = start();
  Client client(p.port());
  std::ofstream(dir / "auth" / "deep.json") << R"({"type":"claude","api-key":"k","x":)" + deepArray(400000) + "}";
  std::ofstream(dir / "auth" / "good.json")
      << Json{{"type", "gemini"}, {"api-key", "g"}, {"base-url", gemini.baseUrl()}, {"models", Json::array({"from-file"})}}.dump();
  ASSERT_TRUE(eventually([&] { return client.post("/v1beta/models/from-file:generateContent", Json::object()).status == 200; }));
  EXPECT_TRUE(p.waitForLog("deep.json: not valid JSON: JSON is nested deeper than 128 levels"));
  for (int i = 0; i < 2; ++i) {
    auto listed = client.get("/v0/management/auth-files", auth());
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.json()["files"].size(), 1u) << listed.body;
    EXPECT_EQ(listed.json()["files"][0]["name"], "good.json");
  }
}

// Two requests one after the other, over a pool of one worker: the second goes out on the
// connection the first came back on, if the proxy thinks it reusable.
std::pair<Reply, Reply> twoInTurn(int port) {
  Client first(port);
  Client second(port);
  Reply a = first.post("/v1/chat/completions", Json{{"model", "scripted"}, {"tag", "A"}, {"messages", Json::array()}});
  std::this_thread::sleep_for(300ms);  // the first answer's tail, if any, has come by now
  Reply b = second.post("/v1/chat/completions", Json{{"model", "scripted"}, {"tag", "B"}, {"messages", Json::array()}});
  return {a, b};
}

TEST_F(HostilePeers, AnswersNeverGoToTheWrongClient) {
  using Step = ScriptedUpstream::Step;
  struct Case {
    const char* name;
    ScriptedUpstream::Script script;
    int firstStatus;
    std::string firstBody;
  };
  const Case cases[] = {
      {"unsolicited 100 Continue before the answer",
       [](int, const std::string&) { return std::vector<Step>{{"HTTP/1.1 100 Continue\r\n\r\n", 100ms}, {taggedAnswer()}}; },
       200,
       R"({"answer-for":"A"})"},
      {"102 and 103 before the answer",
       [](int, const std::string&) {
         return std::vector<Step>{{"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n", 50ms},
                                  {taggedAnswer()}};
       },
       200, R"({"answer-for":"A"})"},
      {"204 followed by a body",
       [](int, const std::string& tag) {
         if (tag != "A") return std::vector<Step>{{taggedAnswer()}};
         return std::vector<Step>{{"HTTP/1.1 204 No Content\r\n\r\n", 100ms}, {taggedAnswer()}};
       },
       204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUpstream upstream(c.script);
    config.openaiCompatibility = {OpenAICompatibility{"scripted", upstream.baseUrl() + "/v1", {"k"}, {{"scripted", ""}}, {}}};
    config.port = 0;
    ServiceOptions options = RunningProxy::fastOptions();
    options.threads = 1;
    auto& p = start(options);
    auto [a, b] = twoInTurn(p.port());
    EXPECT_EQ(a.status, c.firstStatus);
    EXPECT_EQ(a.body, c.firstBody);
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(b.body, R"({"answer-for":"B"})") << "the second client got someone else's answer";
    proxy.reset();
  }
}

TEST_F(HostilePeers, ARequestWhoseBodyCannotBeFramedIsRefusedAndTheConnectionClosed) {
  auto& p = start();
  const std::string smuggled = "GET /v1/models HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const char* coding : {"gzip", "chunked, gzip", "xchunked", "identity", "gzip, chunked\r\nTransfer-Encoding: chunked"}) {
    SCOPED_TRACE(coding);
    Client client(p.port());
    client.writeRaw(std::string("POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ") + coding +
                    "\r\nContent-Type: application/json\r\n\r\n" + smuggled);
    auto r = client.read();
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(client.closedByPeer()) << "the bytes after the head were taken for another request";
  }
  // Exactly "chunked" (in any case) is read as before.
  Client client(p.port());
  const std::string body = chat("fast", "hi").dump();
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  client.writeRaw("POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n" + std::string(size) +
                  "\r\n" + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(client.read().status, 200);
}

TEST_F(HostilePeers, TheClientKeyIsTakenOutOfTheQueryInEveryEncodingOfItsName) {
  config.apiKeys = {"client-secret"};
  auto& p = start();
  Client client(p.port());
  for (const char* query : {"k%65y=client-secret", "%6B%65%79=client-secret", "KEY=no&k%65y=client-secret"}) {
    SCOPED_TRACE(query);
    auto r = client.post(std::string("/v1beta/models/gemini-stand-in:generateContent?x=1&") + query, Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    const auto target = gemini.requests().back().target;
    EXPECT_EQ(target.find("client-secret"), std::string::npos) << target;
    EXPECT_TRUE(target.starts_with("/v1beta/models/gemini-stand-in:generateContent?x=1")) << target;
  }
}

TEST_F(HostilePeers, LargeBodiesHeldAtOnceStayWithinTheBudget) {
  ServiceOptions options = RunningProxy::fastOptions();
  options.bodyBudget = 8u << 20;
  auto& p = start(options);
  const std::string padding(3u << 20, 'p');

  // The first body (3 MiB, and 3 more for the copy with the provider's model name) is held
  // while its provider does not answer.
  Client holder(p.port());
  holder.writeRaw([&] {
    const std::string body = chat("fast", "__hang__ " + padding).dump();
    return "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }());
  ASSERT_TRUE(eventually([&] { return openai.requestCount() == 1; }));
  EXPECT_GE(proxy->bodyUse().held, 6u << 20);

  Client late(p.port());
  auto refused = late.post("/v1/chat/completions", chat("fast", padding));
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.header("retry-after"), "1");
  // Translation parses the body into a document: 3 MiB could never fit 8 MiB with it.
  Client translated(p.port());
  auto tooLarge = translated.post("/v1/chat/completions", chat("sonnet", std::string(1u << 20, 't')));
  EXPECT_EQ(tooLarge.status, 413) << tooLarge.body;

  holder.close();
  ASSERT_TRUE(openai.waitForAbandonedHangs(1, 5s));
  EXPECT_TRUE(eventually([&] { return proxy->bodyUse().held == 0; })) << proxy->bodyUse().held;
  EXPECT_LE(proxy->bodyUse().peak, options.bodyBudget);
  Client again(p.port());
  EXPECT_EQ(again.post("/v1/chat/completions", chat("fast", padding)).status, 200) << "room again once it went";
}

}  // namespace
}  // namespace zelko::proxy::test
