// The providers' official client libraries (npm: openai, @anthropic-ai/sdk,
// @google/genai) against the proxy over the stand-in providers, run with the machine's
// Node.js. scripts/setup.sh installs the libraries.
#include <filesystem>

#include "common/process.h"
#include "proxy_fixture.h"

#ifndef ZELKO_PROXY_NPM_DIR
#error "ZELKO_PROXY_NPM_DIR must name the folder of clients.mjs"
#endif

namespace zelko::proxy::test {
namespace {

TEST(NpmClients, OfficialClientsWorkThroughTheProxyStreamingAndNot) {
  const std::filesystem::path npmDir = ZELKO_PROXY_NPM_DIR;
  ASSERT_TRUE(std::filesystem::exists(npmDir / "node_modules" / "openai"))
      << "the npm client libraries are missing: run scripts/setup.sh (npm ci in " << npmDir.string() << ")";
  StandInProvider openai{ProviderKind::openai};
  StandInProvider claude{ProviderKind::claude};
  StandInProvider gemini{ProviderKind::gemini};
  testing::TempDir dir;
  Config c = defaultConfig();
  c.apiKeys = {"client-key-for-npm"};
  c.openaiCompatibility = {OpenAICompatibility{"local", openai.baseUrl() + "/v1", {"openai-key"}, {{"gpt-stand-in", ""}}, {}}};
  c.claudeApiKey = {KeyAccount{"claude-key", claude.baseUrl(), {{"claude-stand-in", "sonnet"}}, {}}};
  c.geminiApiKey = {KeyAccount{"gemini-key", gemini.baseUrl(), {{"gemini-stand-in", ""}}, {}}};
  RunningProxy proxy(c, dir.path());

  ProcessSpec spec;
  spec.program = "node";
  spec.args = {(npmDir / "clients.mjs").string()};
  spec.workDir = npmDir.string();
  spec.extraEnv = {{"PROXY_URL", "http://127.0.0.1:" + std::to_string(proxy.port())},
                   {"CLIENT_KEY", "client-key-for-npm"},
                   {"NO_PROXY", "127.0.0.1"},
                   {"no_proxy", "127.0.0.1"}};
  auto result = systemProcessRunner().run(Context::withTimeout(Context::background(), std::chrono::seconds(60)), spec);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->status()) << result->err << result->out;
  EXPECT_NE(result->out.find("gemini errors"), std::string::npos) << result->out << result->err;
  // The client key never went further than the proxy.
  for (const auto* p : {&openai, &claude, &gemini}) {
    for (const auto& r : p->requests()) {
      EXPECT_EQ(r.target.find("client-key-for-npm"), std::string::npos);
      for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find("client-key-for-npm"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace zelko::proxy::test
