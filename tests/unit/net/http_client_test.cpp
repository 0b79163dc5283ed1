#include "net/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/json_body.h"
#include "test_gateway/flood_answers.h"
#include "test_gateway/http_test_server.h"

namespace zelko::net {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpTestServer;
using testsupport::ScriptedResponse;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReturnsTheAnswer) {
  HttpTestServer server;
  auto answer = ScriptedResponse::text(409, "short and stout");
  answer.headers = {{"X-Kind", "teapot"}};
  server.script("PUT", "/thing", {answer});
  HttpRequest request;
  request.method = "PUT";
  request.url = server.baseURL() + "/thing?x=1";
  request.headers = {{"X-Test", "yes"}, {"Content-Type", "text/plain"}};
  request.body = "payload";
  auto response = defaultHttpClient().send(Context::background(), request);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 409);
  EXPECT_EQ(response->statusText(), "409 Conflict");
  EXPECT_EQ(response->body, "short and stout");
  EXPECT_EQ(response->header("x-kind"), "teapot");

  auto seen = server.requests("PUT", "/thing");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/thing?x=1");
  EXPECT_EQ(seen[0].header("X-Test"), "yes");
  EXPECT_EQ(seen[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(seen[0].body, "payload");
  EXPECT_FALSE(seen[0].hasHeader("Expect"));
}

TEST(HttpClient, PostWithoutBodySendsNoContentType) {
  HttpTestServer server;
  server.script("POST", "/p", {ScriptedResponse::json({})});
  HttpRequest request;
  request.method = "POST";
  request.url = server.baseURL() + "/p";
  ASSERT_TRUE(defaultHttpClient().send(Context::background(), request));
  auto seen = server.requests("POST", "/p");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
  EXPECT_EQ(seen[0].body, "");
}

TEST(HttpClient, StatusTextUsesTheServersReasonOrTheStandardOne) {
  HttpTestServer server;
  auto custom = ScriptedResponse::text(404, "");
  custom.reason = "Nothing Here";
  server.script("GET", "/a", {custom});
  server.script("GET", "/b", {ScriptedResponse::text(401, "")});
  auto a = defaultHttpClient().send(Context::background(), {.url = server.baseURL() + "/a"});
  auto b = defaultHttpClient().send(Context::background(), {.url = server.baseURL() + "/b"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->statusText(), "404 Nothing Here");
  EXPECT_EQ(b->statusText(), "401 Unauthorized");
}

TEST(HttpClient, FollowsRedirects) {
  HttpTestServer server;
  auto moved = ScriptedResponse::text(302, "");
  moved.headers = {{"Location", "/there"}};
  server.script("GET", "/here", {moved});
  server.script("GET", "/there", {ScriptedResponse::text(200, "arrived")});
  auto r = defaultHttpClient().send(Context::background(), {.url = server.baseURL() + "/here"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "arrived");
}

TEST(HttpClient, DeadlinesCancellationAndTransportFailures) {
  HttpTestServer server;
  auto slow = ScriptedResponse::text(200, "late");
  slow.delay = 5s;
  server.script("GET", "/slow", {slow});
  const auto url = server.baseURL() + "/slow";

  // The context's deadline.
  auto r = defaultHttpClient().send(Context::withTimeout(Context::background(), 200ms), {.url = url});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::deadlineExceeded)) << r.error().message();
  EXPECT_EQ(r.error().message(), "GET \"" + url + "\": context deadline exceeded");

  // The request's own time-out.
  r = defaultHttpClient().send(Context::background(), {.url = url, .timeout = 200ms});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::deadlineExceeded)) << r.error().message();

  // Cancelling from another thread aborts the transfer.
  auto ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    ctx.cancel();
  });
  r = defaultHttpClient().send(ctx, {.url = url});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::canceled)) << r.error().message();

  // An already cancelled context sends nothing.
  const auto before = server.requests().size();
  r = defaultHttpClient().send(ctx, {.url = server.baseURL() + "/other"});
  ASSERT_FALSE(r);
  EXPECT_EQ(server.requests().size(), before);

  // Nobody listening.
  const auto closed = server.baseURL();
  server.stop();
  r = defaultHttpClient().send(Context::background(), {.url = closed + "/x"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::network)) << r.error().message();
}

TEST(HttpClient, LoopbackBypassesProxiesAndHeadersCannotBeInjected) {
  HttpTestServer server;
  server.script("GET", "/x", {ScriptedResponse::text(200, "direct")});
  auto env = Env::fromMap({{"http_proxy", "http://127.0.0.1:9"}, {"HTTP_PROXY", "http://127.0.0.1:9"}});
  auto client = newCurlHttpClient({.env = &env});
  auto r = client->send(Context::background(), {.url = server.baseURL() + "/x"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "direct");

  auto bad = client->send(Context::background(),
                          {.url = server.baseURL() + "/x", .headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().find("X-Evil"), std::string::npos);
}

// A server that never stops sending: the client keeps at most maxBody bytes (after
// decompression), ends the transfer there, and still reports the status. Headers
// without end and a body that trickles past the limit are errors. Both clients:
// libcurl, and the plain one that the default client uses on loopback.
TEST(HttpClient, AnswersAreBoundedWhateverTheServerSends) {
  using testsupport::Flood;
  HttpTestServer server;
  server.routeTakeover("GET", "/plain", testsupport::floodAnswer(Flood::plain, 500));
  server.routeTakeover("GET", "/gzip", testsupport::floodAnswer(Flood::gzip));
  server.routeTakeover("GET", "/headers", testsupport::floodAnswer(Flood::headers));
  server.routeTakeover("GET", "/trickle", testsupport::floodAnswer(Flood::trickle));
  server.script("GET", "/small", {ScriptedResponse::text(200, "0123456789")});

  struct Case {
    const char* path;
    std::size_t maxBody;
    int status;         // 0: an error
    std::size_t kept;   // body bytes kept
    bool cut;
    const char* error;  // the innermost error's message
  };
  const Case cases[] = {
      {"/plain", kDefaultBodyCap, 500, kDefaultBodyCap, true, ""},
      {"/plain", 0, 500, 0, true, ""},
      {"/gzip", kDefaultBodyCap, 200, kDefaultBodyCap, true, ""},
      {"/gzip", 0, 200, 0, true, ""},
      {"/small", 10, 200, 10, false, ""},
      {"/small", 4, 200, 4, true, ""},
      {"/headers", kDefaultBodyCap, 0, 0, false, "answer headers larger than 65536 bytes"},
      {"/trickle", kDefaultBodyCap, 0, 0, false, "request timed out after 1s"},
  };
  for (const auto& [clientName, client] : {std::pair{"libcurl", newCurlHttpClient()}, {"default", newHttpClient()}})
  for (const auto& c : cases) {
    HttpRequest request{.url = server.baseURL() + c.path, .timeout = 1s, .maxBody = c.maxBody};
    auto r = client->send(Context::background(), request);
    const auto what = std::string(clientName) + ": " + c.path + " keeping " + std::to_string(c.maxBody);
    if (c.status == 0) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error().root().message(), c.error) << what;
      continue;
    }
    ASSERT_TRUE(r) << what << ": " << r.error().message();
    EXPECT_EQ(r->status, c.status) << what;
    EXPECT_EQ(r->body.size(), c.kept) << what;
    EXPECT_EQ(r->bodyCut, c.cut) << what;
  }
}

TEST(JSONBody, DecodingErrorsNeverQuoteTheBody) {
  const std::string deep(300000, '[');
  struct Case {
    const char* text;
    const char* first;     // decodeFirstJSONValue's error, or "" for success
    const char* document;  // decodeJSONDocument's error, or "" for success
  };
  const Case cases[] = {
      {R"({"a":1})", "", ""},
      {R"({"a":1} trailing)", "", "invalid JSON near byte 11"},
      {R"({"jwt":"secret)", "unexpected end of JSON input", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input", "unexpected end of JSON input"},
      {"secret", "invalid JSON near byte 1", "invalid JSON near byte 1"},
      // A gateway (or a registry on the tunnel's control line) that nests without end is
      // refused before the document exists.
      {deep.c_str(), "JSON is nested deeper than 128 levels", "JSON is nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto first = decodeFirstJSONValue(c.text);
    auto doc = decodeJSONDocument(c.text);
    EXPECT_EQ(first ? std::string() : first.error().message(), c.first);
    EXPECT_EQ(doc ? std::string() : doc.error().message(), c.document);
  }
}

TEST(JSONBody, FieldReadersCheckTypes) {
  auto v = nlohmann::json::parse(R"({"s":"x","n":5,"b":true,"z":null,"big":18446744073709551615,"f":1.5})");
  std::string s = "keep";
  std::int64_t n = -1;
  bool b = false;
  EXPECT_TRUE(readString(v, "s", s));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(readString(v, "z", s));  // null leaves the field
  EXPECT_TRUE(readString(v, "missing", s));
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(readInt(v, "n", n));
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(readBool(v, "b", b));
  EXPECT_TRUE(b);
  EXPECT_EQ(readInt(v, "f", n).error().message(), "cannot decode number into the field \"f\" of type integer");
  EXPECT_FALSE(readInt(v, "big", n));
  EXPECT_EQ(readString(v, "n", s).error().message(), "cannot decode number into the field \"n\" of type string");
  EXPECT_TRUE(expectObject(nlohmann::json(nullptr), "r"));
  EXPECT_EQ(expectObject(nlohmann::json::array(), "the record").error().message(),
            "cannot decode array into the record");
}

}  // namespace
}  // namespace zelko::net
