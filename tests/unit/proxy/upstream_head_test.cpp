#include "upstream_head.h"

#include <gtest/gtest.h>

namespace zelko::proxy::detail {
namespace {

struct HeadCase {
  const char* name;
  ProviderType type;
  const char* baseUrl;
  std::vector<std::pair<std::string, std::string>> client;
  std::map<std::string, std::string> accountHeaders;
  bool translated;
  std::string body;
  std::string expectedLines;  // between the request line and Host
  std::string expectedHost;
};

std::string headFor(const HeadCase& c, const Snapshot& snap) {
  Account account;
  account.type = c.type;
  account.base = *parseBaseUrl(c.baseUrl);
  account.headers = c.accountHeaders;
  const std::string key = "sk-1";
  Target t{&account, &key, "m"};
  Request req{http::verb::post, "/v1/x", 11};
  for (const auto& [n, v] : c.client) req.insert(n, v);
  std::string out = "left over from the last request";
  writeUpstreamHead(out, http::verb::post, "/up/x?a=1", req, snap, t, c.translated, c.body.size());
  return out;
}

TEST(UpstreamHead, CarriesTheClientsHeadersTheKeyAndTheAccountsOwn) {
  Snapshot snap;
  snap.config.claudeHeaderDefaults.userAgent = "claude-cli/1";
  snap.config.codexHeaderDefaults.userAgent = "codex/2";
  const std::vector<HeadCase> cases = {
      {"hop-by-hop, framing and client credentials stay behind", ProviderType::openaiCompatibility,
       "http://127.0.0.1:8080/v1",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer client"}, {"Connection", "keep-alive, x-hop"},
        {"Keep-Alive", "5"}, {"TE", "trailers"}, {"User-Agent", "ua/1"}, {"Cookie", "c=1"}, {"X-Custom", "v"},
        {"Host", "proxy"}, {"Content-Length", "12"}, {"Expect", "100-continue"}, {"x-api-key", "k"},
        {"X-Goog-Api-Key", "k"}, {"X-Management-Key", "k"}, {"Proxy-Authorization", "p"}},
       {}, false, "{\"model\":1}",
       "Content-Type: application/json\r\nUser-Agent: ua/1\r\nX-Custom: v\r\nAuthorization: Bearer sk-1\r\n",
       "127.0.0.1:8080"},
      {"the account's headers replace any of the same name, in any case, and never frame", ProviderType::openaiCompatibility,
       "http://127.0.0.1:8080/v1", {{"x-custom", "client"}, {"Accept", "*/*"}},
       {{"AUTHORIZATION", "Bearer custom"}, {"X-Custom", "account"}, {"Host", "elsewhere"}, {"Content-Length", "1"},
        {"Connection", "close"}, {"Transfer-Encoding", "chunked"}},
       false, "{}", "Accept: */*\r\nAUTHORIZATION: Bearer custom\r\nX-Custom: account\r\n", "127.0.0.1:8080"},
      {"of account headers that differ only in case the last counts", ProviderType::gemini, "https://g.example",
       {}, {{"X-A", "1"}, {"x-a", "2"}}, false, "", "x-goog-api-key: sk-1\r\nx-a: 2\r\n", "g.example"},
      {"claude gets a version and a user agent when the client sent none", ProviderType::claude, "https://c.example:8443",
       {}, {}, false, "{}", "x-api-key: sk-1\r\nanthropic-version: 2023-06-01\r\nUser-Agent: claude-cli/1\r\n",
       "c.example:8443"},
      {"claude keeps the client's version and user agent", ProviderType::claude, "https://c.example",
       {{"Anthropic-Version", "2024-01-01"}, {"user-agent", "mine"}}, {}, false, "{}",
       "Anthropic-Version: 2024-01-01\r\nuser-agent: mine\r\nx-api-key: sk-1\r\n", "c.example"},
      {"translated: the client's shape headers go, the body is JSON", ProviderType::claude, "http://[::1]:9000",
       {{"Content-Type", "text/plain"}, {"anthropic-version", "x"}, {"Anthropic-Beta", "b"}, {"OpenAI-Beta", "o"},
        {"Accept-Encoding", "gzip"}, {"X-Stainless-Lang", "js"}, {"Accept", "*/*"}},
       {}, true, "{}",
       "Accept: */*\r\nContent-Type: application/json\r\nx-api-key: sk-1\r\nanthropic-version: 2023-06-01\r\n"
       "User-Agent: claude-cli/1\r\n",
       "[::1]:9000"},
      {"codex gets its user agent only when the client sent none", ProviderType::codex, "http://[::1]", {}, {}, false,
       "", "Authorization: Bearer sk-1\r\nUser-Agent: codex/2\r\n", "[::1]"},
  };
  for (const auto& c : cases) {
    const std::string expected = "POST /up/x?a=1 HTTP/1.1\r\n" + c.expectedLines + "Host: " + c.expectedHost +
                                 "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n";
    EXPECT_EQ(headFor(c, snap), expected) << c.name;
  }
}

TEST(UpstreamHead, QueryLosesTheClientsKey) {
  struct Case {
    const char* target;
    bool forceSse;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{"/p", false, ""},
                                         {"/p?key=a&x=1", false, "?x=1"},
                                         {"/p?x=1&key&keyring=2", false, "?x=1&keyring=2"},
                                         {"/p?key=a", false, ""},
                                         {"/p?alt=json&key=k", true, "?alt=sse"},
                                         {"/p?x=1", true, "?x=1&alt=sse"},
                                         // Every encoding of the name that is read as the key
                                         {"/p?k%65y=a&x=1", false, "?x=1"},
                                         {"/p?%6B%65%79=a", false, ""},
                                         {"/p?ke%79", false, ""},
                                         {"/p?a%6Ct=json", true, "?alt=sse"},
                                         // ... and only those: "k%2565y" decodes to "k%65y".
                                         {"/p?k%2565y=a&k+ey=b", false, "?k%2565y=a&k+ey=b"}}) {
    std::string out = "/up";
    appendQueryWithoutKey(out, c.target, c.forceSse);
    EXPECT_EQ(out, std::string("/up") + c.expected) << c.target;
  }
}

}  // namespace
}  // namespace zelko::proxy::detail
