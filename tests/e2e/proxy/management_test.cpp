// The management API, hot reload of the configuration file and the credential folder.
#include <sys/stat.h>

#include "proxy_fixture.h"

namespace zelko::proxy::test {
namespace {

constexpr const char* managementKey = kTestManagementKey;

class Management : public ::testing::Test {
 protected:
  Management() {
    config = defaultConfig();
    config.authDir = (dir / "auth").string();
    std::filesystem::create_directory(dir / "auth");
    enableManagement(config);
    config.claudeApiKey = {KeyAccount{"sk-claude-secret-0001", claude.baseUrl(), {{"claude-stand-in", ""}}, {}}};
  }
  RunningProxy& start(ServiceOptions options = RunningProxy::fastOptions()) {
    options.managementFailureDelay = std::chrono::milliseconds(1);
    options.managementMaxFailures = 4;
    proxy = std::make_unique<RunningProxy>(config, dir.path(), options);
    EXPECT_EQ(proxy->buildError(), "");
    return *proxy;
  }
  static std::vector<std::pair<std::string, std::string>> auth() { return {{"X-Management-Key", managementKey}}; }
  // Waits for a model request to give the status (changes apply to the next request;
  // file edits within the reload interval).
  bool answersWith(Client& client, const Json& request, int status, const std::string& target = "/v1/messages") {
    return eventually([&] { return client.post(target, request).status == status; });
  }

  StandInProvider claude{ProviderKind::claude};
  StandInProvider gemini{ProviderKind::gemini};
  testing::TempDir dir;
  Config config;
  std::unique_ptr<RunningProxy> proxy;
};

TEST_F(Management, AKeyCheckDoesNotHoldUpTheOtherRequestsOfItsWorker) {
  // A hash that takes a good part of a second to check, and one worker for everything.
  auto slow = bcryptHash(managementKey, 13);
  ASSERT_TRUE(slow);
  config.remoteManagement.secretKey = *slow;
  ServiceOptions options = RunningProxy::fastOptions();
  options.threads = 1;
  const int port = start(options).port();
  Client management(port);
  Client model(port);
  management.writeRaw(std::string("GET /v0/management/config HTTP/1.1\r\nHost: x\r\nX-Management-Key: ") +
                      managementKey + "\r\n\r\n");
  // Time for the key check to begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(model.post("/v1/messages", Json{{"model", "claude-stand-in"}, {"max_tokens", 8},
                                              {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}})
                .status,
            200);
  EXPECT_FALSE(management.readableWithin(std::chrono::milliseconds(0))) << "the model request waited for the key check";
  EXPECT_EQ(management.read().status, 200);
}

TEST_F(Management, AcceptsOnlyTheKeyThatMatchesTheHash) {
  Client client(start().port());
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {{{"X-Management-Key", managementKey}}, 200},
           {{{"Authorization", std::string("Bearer ") + managementKey}}, 200},
           {{}, 401},
           {{{"X-Management-Key", "cpa_wrong"}}, 401},
           {{{"Authorization", "Bearer " + std::string(managementKey) + "x"}}, 401},
           {{{"X-Management-Key", managementKey}}, 200},  // a success clears the wrong-key count
       }) {
    auto r = client.get("/v0/management/config", c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body.find(managementKey), std::string::npos);
  }
}

TEST_F(Management, RefusesEveryoneAfterRepeatedWrongKeysFromOneAddress) {
  Client client(start().port());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client.get("/v0/management/config", {{"X-Management-Key", "nope"}}).status, 401);
  EXPECT_EQ(client.get("/v0/management/config", auth()).status, 429) << "locked out, even with the right key";
  // Model requests are not affected.
  EXPECT_EQ(client.get("/v1/models").status, 200);
}

TEST_F(Management, IsOffWithoutASecretKey) {
  config.remoteManagement.secretKey = "";
  Client client(start().port());
  EXPECT_EQ(client.get("/v0/management/config", auth()).status, 403);
}

TEST_F(Management, RefusesNonLoopbackClientsUnlessRemoteIsAllowed) {
  const std::string address = nonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
  config.host = "0.0.0.0";
  {
    auto& p = start();
    auto r = sendFrom(address, p.port(), http::verb::get, "/v0/management/config", auth());
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("loopback"), std::string::npos);
    proxy.reset();
  }
  config.remoteManagement.allowRemote = true;
  config.port = 0;
  auto& p = start();
  EXPECT_EQ(sendFrom(address, p.port(), http::verb::get, "/v0/management/config", auth()).status, 200);
  EXPECT_EQ(sendFrom(address, p.port(), http::verb::get, "/v0/management/config", {}).status, 401);
}

TEST_F(Management, ShowsTheConfigurationWithEverySecretMasked) {
  config.apiKeys = {"client-key-secret-0001"};
  config.openaiCompatibility = {OpenAICompatibility{"x", "http://127.0.0.1:9/v1", {"sk-compat-secret-0001"}, {}, {{"X-Token", "header-secret-0001"}}}};
  Client client(start().port());
  auto r = client.get("/v0/management/config", auth());
  ASSERT_EQ(r.status, 200);
  for (const char* secret : {"client-key-secret-0001", "sk-claude-secret-0001", "sk-compat-secret-0001", "header-secret-0001"}) {
    EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(r.body.find(config.remoteManagement.secretKey), std::string::npos);
  auto j = r.json();
  EXPECT_EQ(j["claude-api-key"][0]["api-key"], maskSecret("sk-claude-secret-0001"));
  EXPECT_EQ(j["claude-api-key"][0]["base-url"], claude.baseUrl());
  EXPECT_EQ(j["port"], proxy->port());
}

TEST_F(Management, AddsReplacesAndDeletesProviderAccounts) {
  Client client(start().port());
  const Json geminiAccount{{"api-key", "g-secret-key-0001"}, {"base-url", gemini.baseUrl()}, {"models", Json::array({"gemini-stand-in"})}};
  const std::string call = "/v1beta/models/gemini-stand-in:generateContent";
  EXPECT_EQ(client.post(call, Json::object()).status, 404);

  auto added = client.send(http::verb::post, "/v0/management/gemini-api-key", geminiAccount.dump(), auth());
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(client.post(call, Json::object()).status, 200) << "takes effect for the next request";
  EXPECT_EQ(gemini.requests().back().header("x-goog-api-key"), "g-secret-key-0001");
  auto onDisk = loadConfigFile(proxy->configPath());
  ASSERT_TRUE(onDisk);
  ASSERT_EQ(onDisk->geminiApiKey.size(), 1u);
  EXPECT_EQ(onDisk->geminiApiKey[0].apiKey, "g-secret-key-0001");
  struct stat st {};
  ::stat(proxy->configPath().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A replacement that sends the key back masked (as the listing shows it) keeps it.
  auto listed = client.get("/v0/management/gemini-api-key", auth()).json();
  Json changed = listed["gemini-api-key"][0];
  EXPECT_EQ(changed["api-key"], maskSecret("g-secret-key-0001"));
  changed["models"] = Json::array({Json{{"name", "gemini-stand-in"}, {"alias", "g"}}});
  ASSERT_EQ(client.send(http::verb::put, "/v0/management/gemini-api-key?index=0", changed.dump(), auth()).status, 200);
  EXPECT_EQ(client.post("/v1beta/models/g:generateContent", Json::object()).status, 200);
  EXPECT_EQ(gemini.requests().back().header("x-goog-api-key"), "g-secret-key-0001");

  // A change that cannot serve is refused and changes nothing.
  Json broken = geminiAccount;
  broken["base-url"] = "http://example.com";
  EXPECT_EQ(client.send(http::verb::put, "/v0/management/gemini-api-key?index=0", broken.dump(), auth()).status, 400);
  EXPECT_EQ(client.send(http::verb::post, "/v0/management/gemini-api-key", "{not json", auth()).status, 400);
  EXPECT_EQ(client.send(http::verb::delete_, "/v0/management/gemini-api-key?index=5", "", auth()).status, 404);
  EXPECT_EQ(client.post("/v1beta/models/g:generateContent", Json::object()).status, 200);

  ASSERT_EQ(client.send(http::verb::delete_, "/v0/management/gemini-api-key?index=0", "", auth()).status, 200);
  EXPECT_EQ(client.post("/v1beta/models/g:generateContent", Json::object()).status, 404);
  EXPECT_TRUE(loadConfigFile(proxy->configPath())->geminiApiKey.empty());
}

TEST_F(Management, ManagesClientKeys) {
  Client client(start().port());
  EXPECT_EQ(client.get("/v1/models").status, 200) << "no client keys: loopback is enough";
  ASSERT_EQ(client.send(http::verb::post, "/v0/management/api-keys", R"({"api-key":"client-new-key-0001"})", auth()).status, 201);
  EXPECT_EQ(client.get("/v1/models").status, 401);
  EXPECT_EQ(client.get("/v1/models", {{"Authorization", "Bearer client-new-key-0001"}}).status, 200);
  EXPECT_EQ(client.send(http::verb::post, "/v0/management/api-keys", R"({"api-key":"client-new-key-0001"})", auth()).status, 409);
  auto listed = client.get("/v0/management/api-keys", auth()).json();
  EXPECT_EQ(listed["api-keys"][0], maskSecret("client-new-key-0001"));
  ASSERT_EQ(client.send(http::verb::delete_, "/v0/management/api-keys?index=0", "", auth()).status, 200);
  EXPECT_EQ(client.get("/v1/models").status, 200);
}

TEST_F(Management, CredentialFilesWithSafeNamesOnly) {
  Client client(start().port());
  const Json file{{"type", "gemini"}, {"api-key", "g-file-secret-0001"}, {"base-url", gemini.baseUrl()}, {"models", Json::array({"gemini-file"})}};
  for (const char* name : {"../x.json", "..%2Fx.json", "a/b.json", ".hidden.json", "x.txt", "x.json%00", "", "%2Ftmp%2Fx.json"}) {
    auto r = client.send(http::verb::post, std::string("/v0/management/auth-files?name=") + name, file.dump(), auth());
    EXPECT_EQ(r.status, 400) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.json"));
  EXPECT_EQ(client.send(http::verb::post, "/v0/management/auth-files?name=bad.json", R"({"type":"martian","api-key":"k"})", auth()).status, 400);
  EXPECT_EQ(client.send(http::verb::post, "/v0/management/auth-files?name=bad.json", R"({"type":"gemini"})", auth()).status, 400);
  // Refused rather than stored: the folder reader would skip it and the account vanish.
  Json huge = file;
  huge["models"] = Json::array({std::string(1u << 20, 'm')});
  EXPECT_EQ(client.send(http::verb::post, "/v0/management/auth-files?name=huge.json", huge.dump(), auth()).status, 413);
  EXPECT_FALSE(std::filesystem::exists(dir / "auth" / "huge.json"));

  ASSERT_EQ(client.send(http::verb::post, "/v0/management/auth-files?name=gemini-1.json", file.dump(), auth()).status, 201);
  EXPECT_EQ(client.post("/v1beta/models/gemini-file:generateContent", Json::object()).status, 200);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "auth" / "gemini-1.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto listed = client.get("/v0/management/auth-files", auth());
  EXPECT_EQ(listed.json()["files"][0]["name"], "gemini-1.json");
  EXPECT_EQ(listed.body.find("g-file-secret-0001"), std::string::npos);

  // A symbolic link in the folder is neither read nor replaced nor deleted through.
  testing::TempDir outside;
  std::ofstream(outside / "target.json") << file.dump();
  std::filesystem::create_symlink(outside / "target.json", dir / "auth" / "link.json");
  EXPECT_EQ(client.send(http::verb::delete_, "/v0/management/auth-files?name=link.json", "", auth()).status, 400);
  EXPECT_EQ(client.send(http::verb::post, "/v0/management/auth-files?name=link.json", file.dump(), auth()).status, 400);
  EXPECT_TRUE(std::filesystem::exists(outside / "target.json"));
  EXPECT_EQ(client.get("/v0/management/auth-files", auth()).json()["files"].size(), 1u);

  ASSERT_EQ(client.send(http::verb::delete_, "/v0/management/auth-files?name=gemini-1.json", "", auth()).status, 200);
  EXPECT_EQ(client.post("/v1beta/models/gemini-file:generateContent", Json::object()).status, 404);
  EXPECT_EQ(client.send(http::verb::delete_, "/v0/management/auth-files?name=gemini-1.json", "", auth()).status, 404);
}

TEST_F(Management, AnAccountUploadedAsACredentialFileSurvivesARestart) {
  const Json file{{"type", "openai-compatibility"}, {"name", "later"}, {"base-url", "http://127.0.0.1:1/v1"},
                  {"api-keys", Json::array({"k-1"})}, {"models", Json::array({"survivor"})}};
  {
    Client client(start().port());
    ASSERT_EQ(client.send(http::verb::post, "/v0/management/auth-files?name=later.json", file.dump(), auth()).status, 201);
    proxy.reset();
  }
  // The model bridge writes a fresh file with empty lists at every start.
  config.port = 0;
  auto& p = start();
  Client client(p.port());
  auto models = client.get("/v1/models").json();
  bool found = false;
  for (const auto& m : models["data"]) found |= m["id"] == "survivor";
  EXPECT_TRUE(found) << models.dump();
}

TEST_F(Management, ReloadsAnEditedFileAndKeepsTheLastGoodOneWhenItBreaks) {
  auto& p = start();
  Client client(p.port());
  const Json request{{"model", "claude-stand-in"}, {"messages", Json::array()}};
  EXPECT_EQ(client.post("/v1/messages", request).status, 200);

  std::ofstream(p.configPath()) << "port: [this is not\n";
  ASSERT_TRUE(p.waitForLog("keeping the last good one"));
  EXPECT_EQ(client.post("/v1/messages", request).status, 200);

  // A file that parses but cannot serve is refused the same way.
  Config unusable = config;
  unusable.port = p.port();
  unusable.claudeApiKey[0].baseUrl = "http://example.com";
  ASSERT_TRUE(saveConfigFile(p.configPath(), unusable));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(client.post("/v1/messages", request).status, 200);

  Config next = config;
  next.port = p.port();
  next.claudeApiKey[0].models = {{"claude-stand-in", "renamed"}};
  ASSERT_TRUE(saveConfigFile(p.configPath(), next));
  EXPECT_TRUE(answersWith(client, Json{{"model", "renamed"}, {"messages", Json::array()}}, 200));

  // A credential file dropped into the folder is picked up too.
  std::ofstream(dir / "auth" / "dropped.json")
      << Json{{"type", "gemini"}, {"api-key", "g"}, {"base-url", gemini.baseUrl()}, {"models", Json::array({"dropped"})}}.dump();
  EXPECT_TRUE(answersWith(client, Json::object(), 200, "/v1beta/models/dropped:generateContent"));
}

}  // namespace
}  // namespace zelko::proxy::test
