// The model endpoints end to end: routing by model and alias, provider headers, key
// rotation and fail-over, streaming, keep-alive and pipelining, and the error statuses.
#include "proxy_fixture.h"

namespace zelko::proxy::test {
namespace {

class Passthrough : public ::testing::Test {
 protected:
  Passthrough() {
    Config c = defaultConfig();
    c.openaiCompatibility = {
        OpenAICompatibility{"local", openai.baseUrl() + "/v1", {"ok-1", "ok-2"}, {{"gpt-stand-in", "fast"}}, {{"X-Account", "local"}}}};
    c.claudeApiKey = {KeyAccount{"claude-key", claude.baseUrl(), {{"claude-stand-in", "sonnet"}}, {}}};
    c.geminiApiKey = {KeyAccount{"gemini-key", gemini.baseUrl(), {{"gemini-stand-in", ""}}, {}}};
    config = c;
  }
  RunningProxy& start(ServiceOptions options = RunningProxy::fastOptions()) {
    proxy = std::make_unique<RunningProxy>(config, dir.path(), options);
    EXPECT_EQ(proxy->buildError(), "");
    return *proxy;
  }
  StandInProvider openai{ProviderKind::openai};
  StandInProvider claude{ProviderKind::claude};
  StandInProvider gemini{ProviderKind::gemini};
  testing::TempDir dir;
  Config config;
  std::unique_ptr<RunningProxy> proxy;
};

TEST_F(Passthrough, ListsEveryModelAndAliasOfEveryAccount) {
  Client client(start().port());
  auto r = client.get("/v1/models");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> ids;
  const Json listed = r.json();
  for (const auto& m : listed["data"]) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"gemini-stand-in", "claude-stand-in", "sonnet", "gpt-stand-in", "fast"}));
  auto g = client.get("/v1beta/models");
  ASSERT_EQ(g.status, 200);
  EXPECT_EQ(g.json()["models"][0]["name"], "models/gemini-stand-in");
}

TEST_F(Passthrough, RoutesByModelOrAliasAndInjectsTheProvidersKey) {
  Client client(start().port());
  auto r = client.post("/v1/chat/completions", chat("fast", "hi"), {{"Authorization", "Bearer client-secret"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.json()["choices"][0]["message"]["content"].get<std::string>().find("openai:gpt-stand-in:ok-"),
            std::string::npos);
  auto seen = openai.requests().back();
  EXPECT_EQ(seen.target, "/v1/chat/completions");
  EXPECT_EQ(Json::parse(seen.body)["model"], "gpt-stand-in") << "the alias is sent as the provider's name";
  EXPECT_TRUE(seen.header("authorization").starts_with("Bearer ok-"));
  EXPECT_EQ(seen.header("x-account"), "local");

  auto m = client.post("/v1/messages", Json{{"model", "sonnet"}, {"max_tokens", 10}, {"messages", Json::array()}},
                       {{"x-api-key", "client-secret"}});
  ASSERT_EQ(m.status, 200) << m.body;
  EXPECT_EQ(m.json()["content"][0]["text"], "claude:claude-stand-in:claude-key says hello");
  auto cs = claude.requests().back();
  EXPECT_EQ(cs.header("x-api-key"), "claude-key");
  EXPECT_EQ(cs.header("anthropic-version"), "2023-06-01");

  auto t = client.post("/v1/messages/count_tokens", Json{{"model", "claude-stand-in"}, {"messages", Json::array()}});
  EXPECT_EQ(t.json()["input_tokens"], 7);

  auto g = client.post("/v1beta/models/gemini-stand-in:generateContent?key=client-secret&x=1",
                       Json{{"contents", Json::array()}});
  ASSERT_EQ(g.status, 200) << g.body;
  EXPECT_EQ(g.json()["candidates"][0]["content"]["parts"][0]["text"], "gemini:gemini-stand-in:gemini-key says hello");
  auto gs = gemini.requests().back();
  EXPECT_EQ(gs.target, "/v1beta/models/gemini-stand-in:generateContent?x=1") << "the client's key stays here";
  EXPECT_EQ(gs.header("x-goog-api-key"), "gemini-key");

  for (const char* path : {"/v1/completions", "/v1/embeddings"}) {
    auto e = client.post(path, Json{{"model", "gpt-stand-in"}, {"input", "x"}, {"prompt", "x"}});
    EXPECT_EQ(e.status, 200) << path << e.body;
    EXPECT_EQ(openai.requests().back().target, path);
  }
}

TEST_F(Passthrough, RotatesKeysAndSkipsAKeyTheProviderRefuses) {
  openai.failKey("ok-1", 429);
  // With cooling on the key would rest after its first 429 (see cooling_test.cpp); off,
  // it is tried at its every turn.
  config.disableCooling = true;
  Client client(start().port());
  for (int i = 0; i < 4; ++i) {
    auto r = client.post("/v1/chat/completions", chat("gpt-stand-in", "hi"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find(":ok-2 says"), std::string::npos);
  }
  // Both keys were tried in turns: the refused one first every other time.
  int first = 0;
  for (const auto& req : openai.requests()) first += req.header("authorization") == "Bearer ok-1";
  EXPECT_EQ(first, 2);
  EXPECT_EQ(openai.requestCount(), 6u);
  // The log says which account refused, never with which key.
  EXPECT_TRUE(proxy->logContains("answered 429, trying the next key"));
  for (const auto& line : proxy->log()) {
    EXPECT_EQ(line.find("ok-1"), std::string::npos) << line;
    EXPECT_EQ(line.find("ok-2"), std::string::npos) << line;
  }
}

TEST_F(Passthrough, RotatesRoundRobinOverHealthyKeys) {
  Client client(start().port());
  std::vector<std::string> keys;
  for (int i = 0; i < 4; ++i) {
    client.post("/v1/chat/completions", chat("gpt-stand-in", "hi"));
    keys.push_back(openai.requests().back().header("authorization"));
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_EQ(keys[0], keys[2]);
  EXPECT_EQ(keys[1], keys[3]);
}

TEST_F(Passthrough, AnswersTheLastRefusalWhenEveryKeyIsRefused) {
  openai.failKey("ok-1", 401);
  openai.failKey("ok-2", 403);
  Client client(start().port());
  auto r = client.post("/v1/chat/completions", chat("gpt-stand-in", "hi"));
  EXPECT_TRUE(r.status == 401 || r.status == 403) << r.status;
  EXPECT_EQ(openai.requestCount(), 2u);
}

TEST_F(Passthrough, StreamsEveryShapeAsItArrives) {
  Client client(start().port());
  auto o = client.post("/v1/chat/completions", chat("gpt-stand-in", "hi", true));
  ASSERT_EQ(o.status, 200);
  EXPECT_EQ(o.header("transfer-encoding"), "chunked");
  EXPECT_EQ(o.header("content-type"), "text/event-stream");
  EXPECT_NE(o.body.find("\"content\":\" says\""), std::string::npos);
  EXPECT_TRUE(o.body.ends_with("data: [DONE]\n\n"));

  auto c = client.post("/v1/messages", Json{{"model", "claude-stand-in"}, {"stream", true}, {"messages", Json::array()}});
  ASSERT_EQ(c.status, 200);
  EXPECT_NE(c.body.find("event: message_stop"), std::string::npos);

  auto g = client.post("/v1beta/models/gemini-stand-in:streamGenerateContent?alt=sse", Json{{"contents", Json::array()}});
  ASSERT_EQ(g.status, 200);
  EXPECT_NE(g.body.find("\"finishReason\":\"STOP\""), std::string::npos);
}

TEST_F(Passthrough, PassesEachStreamedPieceOnBeforeTheNextArrives) {
  Client client(start().port());
  http::request<http::string_body> req{http::verb::post, "/v1/chat/completions", 11};
  req.set(http::field::host, "x");
  req.body() = chat("gpt-stand-in", "__slow__", true).dump();
  req.prepare_payload();
  http::write(client.socket(), req);
  http::response_parser<http::buffer_body> parser;
  http::read_header(client.socket(), client.buffer(), parser);
  // The stand-in waits 150 ms between pieces; each must reach us on its own.
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  char buf[4096];
  while (!parser.is_done()) {
    parser.get().body().data = buf;
    parser.get().body().size = sizeof buf;
    boost::system::error_code ec;
    http::read_some(client.socket(), client.buffer(), parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    ASSERT_FALSE(ec) << ec.message();
    if (sizeof buf - parser.get().body().size > 0) arrivals.push_back(std::chrono::steady_clock::now());
  }
  ASSERT_GE(arrivals.size(), 3u);
  EXPECT_GT(arrivals.back() - arrivals.front(), std::chrono::milliseconds(250));
}

TEST_F(Passthrough, AnswersPipelinedRequestsInOrderOnOneConnection) {
  Client client(start().port());
  std::string bytes;
  for (const char* model : {"gpt-stand-in", "claude-stand-in", "gemini-stand-in"}) {
    const bool isGemini = std::string(model) == "gemini-stand-in";
    const std::string target = isGemini ? "/v1beta/models/gemini-stand-in:generateContent"
                                         : (std::string(model) == "claude-stand-in" ? "/v1/messages" : "/v1/chat/completions");
    const std::string body = isGemini ? R"({"contents":[]})" : chat(model, "hi").dump();
    bytes += "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  client.writeRaw(bytes);
  EXPECT_NE(client.read().body.find("openai:"), std::string::npos);
  EXPECT_NE(client.read().body.find("claude:"), std::string::npos);
  EXPECT_NE(client.read().body.find("gemini:"), std::string::npos);
  // And the connection stays open for more.
  EXPECT_EQ(client.get("/v1/models").status, 200);
}

TEST_F(Passthrough, ReusesUpstreamConnections) {
  Client client(start().port());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(client.post("/v1/messages", Json{{"model", "claude-stand-in"}}).status, 200);
  EXPECT_EQ(claude.connectionsAccepted(), 1);
}

TEST_F(Passthrough, ClientKeysInEveryFormAreChecked) {
  config.apiKeys = {"client-secret-1", "client-secret-2"};
  Client client(start().port());
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"/v1/models", {}, 401},
           {"/v1/models", {{"Authorization", "Bearer wrong"}}, 401},
           {"/v1/models", {{"Authorization", "Bearer client-secret-2"}}, 200},
           {"/v1/models", {{"x-api-key", "client-secret-1"}}, 200},
           {"/v1/models", {{"x-goog-api-key", "client-secret-1"}}, 200},
           {"/v1/models?key=client-secret-2", {}, 200},
           {"/v1/models?key=client-secret-", {}, 401},
       }) {
    auto r = client.get(c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (r.status == 401) {
      EXPECT_EQ(r.body.find("client-secret"), std::string::npos);
    }
  }
}

TEST_F(Passthrough, WithoutClientKeysServesOnlyLoopbackClients) {
  const std::string address = nonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
  config.host = "0.0.0.0";
  auto& p = start();
  Client local(p.port());
  EXPECT_EQ(local.get("/v1/models").status, 200);
  auto remote = sendFrom(address, p.port(), http::verb::get, "/v1/models", {});
  EXPECT_EQ(remote.status, 403);
  EXPECT_NE(remote.body.find("loopback"), std::string::npos);
}

TEST_F(Passthrough, AnswersBadInputWithAJsonErrorAndTheRightStatus) {
  config.openaiCompatibility.push_back(
      OpenAICompatibility{"dead", "http://127.0.0.1:" + std::to_string(testing::freePort()) + "/v1", {"k"}, {{"nobody-home", ""}}, {}});
  Client client(start().port());
  struct Case {
    const char* name;
    http::verb method;
    std::string target;
    std::string body;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"malformed JSON", http::verb::post, "/v1/chat/completions", "{\"model\": ", 400},
           {"not an object", http::verb::post, "/v1/messages", "[1]", 400},
           {"no model", http::verb::post, "/v1/chat/completions", "{}", 400},
           {"model only in a nested object", http::verb::post, "/v1/chat/completions",
            R"({"metadata":{"model":"gpt-stand-in"},"messages":[]})", 400},
           {"model not a text", http::verb::post, "/v1/chat/completions", R"({"model":["gpt-stand-in"]})", 400},
           {"text after the object", http::verb::post, "/v1/chat/completions", R"({"model":"gpt-stand-in"} {})", 400},
           // A member given twice counts with its last value.
           {"model given twice", http::verb::post, "/v1/chat/completions",
            R"({"model":"gpt-stand-in","messages":[],"model":"no-such-model"})", 404},
           {"unknown model", http::verb::post, "/v1/chat/completions", chat("no-such-model", "x").dump(), 404},
           {"unknown gemini model", http::verb::post, "/v1beta/models/nope:generateContent", "{}", 404},
           {"bad gemini model", http::verb::post, "/v1beta/models/a%2F..:generateContent", "{}", 400},
           {"unknown endpoint", http::verb::get, "/v2/whatever", "", 404},
           {"wrong method", http::verb::get, "/v1/chat/completions", "", 405},
           {"upstream unreachable", http::verb::post, "/v1/chat/completions", chat("nobody-home", "x").dump(), 502},
           {"upstream too slow", http::verb::post, "/v1/chat/completions", chat("gpt-stand-in", "__hang__").dump(), 504},
       }) {
    auto r = client.send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    auto j = r.json();
    EXPECT_TRUE(j.is_object() && j.contains("error")) << c.name << ": " << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.name;
  }
  // Claude- and Gemini-shaped endpoints answer in their own error shape.
  auto claudeError = client.post("/v1/messages", Json{{"model", "nope"}});
  EXPECT_EQ(claudeError.json()["type"], "error");
  EXPECT_EQ(claudeError.json()["error"]["type"], "not_found_error");
  auto geminiError = client.post("/v1beta/models/nope:generateContent", Json::object());
  EXPECT_EQ(geminiError.json()["error"]["status"], "NOT_FOUND");
}

TEST_F(Passthrough, RefusesABodyOver32MiBWith413AndAHeaderOver64KiBWith431) {
  Client client(start().port());
  const std::string head = "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string((32u << 20) + 1) + "\r\n\r\n";
  client.writeRaw(head);
  auto r = client.read();
  EXPECT_EQ(r.status, 413);
  EXPECT_TRUE(r.json().contains("error"));

  // A client writes its head and body together, and is still writing when the 413 comes:
  // the proxy reads and drops the rest before it closes, so the client can finish writing,
  // read the answer and see the connection end, rather than a reset that some systems let
  // take the answer with it. The same holds for a header block over the limit (431).
  struct Sent {
    const char* name;
    std::string bytes;
    int status;
  };
  for (const Sent& c : std::vector<Sent>{
           {"body over the limit", head + std::string((32u << 20) + 1, 'x'), 413},
           {"header over the limit",
            "GET /v1/models HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(4u << 20, 'a') + "\r\n\r\n", 431},
       }) {
    Client writing(proxy->port());
    const int fd = writing.socket().native_handle();
    std::size_t sent = 0;
    std::thread writer([&] {
      while (sent < c.bytes.size()) {
        const ssize_t n = ::send(fd, c.bytes.data() + sent, c.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
    });
    if (writing.readableWithin(std::chrono::seconds(10))) {
      boost::system::error_code ec;
      http::response_parser<http::string_body> answer;
      http::read(writing.socket(), writing.buffer(), answer, ec);
      EXPECT_FALSE(ec) << c.name << ": " << ec.message();
      EXPECT_EQ(answer.get().result_int(), static_cast<unsigned>(c.status)) << c.name;
      // The end: a clean close, not a reset.
      if (writing.readableWithin(std::chrono::seconds(10))) {
        char byte;
        writing.socket().read_some(net::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, net::error::eof) << c.name << ": " << ec.message();
      } else {
        ADD_FAILURE() << c.name << ": the connection did not end within 10 s";
      }
    } else {
      ADD_FAILURE() << c.name << ": no answer within 10 s";
    }
    // The writer ends either way: it finishes, or the proxy's close fails its writes.
    writer.join();
    EXPECT_EQ(sent, c.bytes.size()) << c.name;
  }

  // Exactly 32 MiB is accepted (and then fails as JSON, which shows it was read whole).
  Client second(proxy->port());
  std::string body(32u << 20, ' ');
  body[0] = '{';
  auto ok = second.send(http::verb::post, "/v1/chat/completions", body);
  EXPECT_EQ(ok.status, 400);
}

// A request too big for the sockets to take at once reaches the provider whole, and the
// connection goes on to the next request.
TEST_F(Passthrough, CarriesABodyLargerThanTheSocketBuffers) {
  // The fixture's short upstream limit is for the tests that wait for it; 24 MiB through an
  // instrumented proxy and stand-in (a sanitizer build on a busy machine) can outlast it.
  auto options = RunningProxy::fastOptions();
  options.upstreamResponseTimeout = std::chrono::seconds(25);
  Client client(start(options).port());
  const std::string big = chat("gpt-stand-in", std::string(24u << 20, 'x')).dump();
  client.writeRaw("POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) +
                  "\r\n\r\n" + big);
  // A body that went astray leaves the provider waiting for the rest: bounded here.
  ASSERT_TRUE(client.readableWithin(std::chrono::seconds(30)));
  EXPECT_EQ(client.read().status, 200);
  EXPECT_EQ(client.post("/v1/chat/completions", chat("gpt-stand-in", "hi")).status, 200);
}

TEST_F(Passthrough, AClientThatGoesAwayCancelsItsUpstreamRequest) {
  for (bool stream : {false, true}) {
    const int before = openai.abandonedHangs();
    {
      Client client(proxy ? proxy->port() : start().port());
      client.writeRaw([&] {
        const std::string body = chat("gpt-stand-in", "__hang__", stream).dump();
        return "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
      }());
      eventually([&] { return openai.requestCount() != 0; }, std::chrono::seconds(2));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      client.close();
    }
    // Well before the proxy's own 3 s upstream time limit.
    EXPECT_TRUE(openai.waitForAbandonedHangs(before + 1, std::chrono::milliseconds(1500))) << "stream " << stream;
  }
}

TEST_F(Passthrough, ExpectContinueGetsAnInterimAnswer) {
  Client client(start().port());
  const std::string body = chat("gpt-stand-in", "hi").dump();
  client.writeRaw("POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
  auto interim = client.read();
  EXPECT_EQ(interim.status, 100);
  client.writeRaw(body);
  EXPECT_EQ(client.read().status, 200);
}

// Each phase of a client connection has its time limit. The limit under test is short and
// the other one long, so a phase that only the other limit would end fails the wait.
TEST_F(Passthrough, AClientThatStallsIsCutOffInEveryPhase) {
  const std::string body = chat("gpt-stand-in", "hi").dump();
  const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  struct Case {
    const char* name;
    int idleMs;
    int requestMs;
    std::string sent;
    int status;  // the answer before the connection is closed; 0: none
  };
  const std::vector<Case> cases{
      {"a connection that sends nothing", 300, 60000, "", 0},
      {"a header that stops halfway", 300, 60000, "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\n", 0},
      {"a body that stops halfway", 60000, 300,
       "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"model\"", 408},
      {"a kept-alive connection after its answer", 300, 60000, request, 200},
  };
  for (const auto& tc : cases) {
    ServiceOptions options = RunningProxy::fastOptions();
    options.idleTimeout = std::chrono::milliseconds(tc.idleMs);
    options.requestTimeout = std::chrono::milliseconds(tc.requestMs);
    RunningProxy running(config, dir.path(), options);
    ASSERT_EQ(running.buildError(), "");
    Client client(running.port());
    if (!tc.sent.empty()) client.writeRaw(tc.sent);
    if (tc.status != 0) {
      ASSERT_TRUE(client.readableWithin(std::chrono::milliseconds(5000))) << tc.name;
      EXPECT_EQ(client.read().status, tc.status) << tc.name;
    }
    EXPECT_TRUE(client.closedByPeer(std::chrono::milliseconds(5000))) << tc.name;
  }
}

TEST(ProxyBuild, RefusesARecordThatCannotServe) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
  };
  for (const Case& c : std::vector<Case>{
           {"port out of range", [](Config& c) { c.port = 70000; }},
           {"no port", [](Config& c) { c.port = 0; }},
           {"bad URL", [](Config& c) { c.claudeApiKey = {KeyAccount{"k", "ftp://x", {}, {}}}; }},
           {"plain http off loopback", [](Config& c) { c.claudeApiKey = {KeyAccount{"k", "http://example.com", {}, {}}}; }},
           {"no key", [](Config& c) { c.geminiApiKey = {KeyAccount{"", "", {}, {}}}; }},
           {"unnamed provider", [](Config& c) { c.openaiCompatibility = {OpenAICompatibility{"", "http://127.0.0.1:1", {"k"}, {}, {}}}; }},
           {"compat without URL", [](Config& c) { c.openaiCompatibility = {OpenAICompatibility{"x", "", {"k"}, {}, {}}}; }},
       }) {
    Config config = defaultConfig();
    config.host = "127.0.0.1";
    config.port = 8317;
    c.change(config);
    auto s = Service::build(config, "/nonexistent/config.yaml");
    EXPECT_FALSE(s) << c.name;
  }
}

TEST(ProxyRun, ReturnsTheCancellationAndFailsOnATakenPort) {
  testing::TempDir dir;
  Config c = defaultConfig();
  c.host = "127.0.0.1";
  c.port = testing::freePort();
  {
    RunningProxy first(c, dir.path());
    ASSERT_TRUE(loopbackAnswers(first.port()));
    auto second = Service::build(c, dir / "config.yaml");
    ASSERT_TRUE(second);
    auto result = (*second)->run(Context::background());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(ErrorKind::network)) << result.error().message();
    first.stop();
    ASSERT_FALSE(first.result());
    EXPECT_TRUE(first.result().error().is(ErrorKind::canceled));
  }
  EXPECT_FALSE(loopbackAnswers(c.port));
}

}  // namespace
}  // namespace zelko::proxy::test
