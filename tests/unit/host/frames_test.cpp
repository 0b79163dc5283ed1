// The pure pieces of the relay channel: frames, result JSON, base64, pairing records,
// and the proxy and URL choices of the WebSocket client.
#include <gtest/gtest.h>

#include "host/base64.h"
#include "host/pairing.h"
#include "host/proxy_env.h"
#include "host/relay_frames.h"
#include "host/websocket_client.h"

namespace zelko::host {
namespace {

TEST(Base64, RoundTripsAndRejectsMalformedText) {
  for (const std::string& text : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    auto decoded = base64Decode(base64Encode(text));
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
  }
  EXPECT_EQ(base64Encode(std::string("\xfb\xff", 2)), "+/8=");
  // Every byte value at every position of a group, over several groups.
  std::string all;
  for (int i = 0; i < 256 + 2; ++i) all += char(i & 0xFF);
  for (std::size_t cut : {all.size() - 2, all.size() - 1, all.size()}) {
    auto decoded = base64Decode(base64Encode(all.substr(0, cut)));
    ASSERT_TRUE(decoded) << cut;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), all.substr(0, cut));
  }
  for (const char* bad : {"abc", "ab=c", "a===", "YQ", "Y Q==", "-_8=", "YR==", "YQ==YQ==", "YW=jZGVm", "YWJjZ\x80Vm",
                          "YWJj\xc3\xa9GVm", "YWJjZGV\xff"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
  EXPECT_TRUE(base64Decode("YQ==\r\n"));  // line breaks are skipped
  auto broken = base64Decode("YWJj\r\nZG\nVm");
  ASSERT_TRUE(broken);
  EXPECT_EQ(std::string(broken->begin(), broken->end()), "abcdef");
}

TEST(RelayFrame, DecodesMembersAndTheNestedRelay) {
  auto wire = decodeRelayFrame(R"({"request_id":"a","signature":"s","relay":{"request_id":"b","payload_b64":"p"}})");
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->RequestID, "b");
  EXPECT_EQ(wire->Signature, "s");
  EXPECT_EQ(wire->PayloadB64, "p");

  // A nested member of the wrong type is skipped, the others still apply.
  wire = decodeRelayFrame(R"({"request_id":"a","relay":{"request_id":5,"address":"x"}})");
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->RequestID, "a");
  EXPECT_EQ(wire->Address, "x");

  EXPECT_TRUE(decodeRelayFrame("null"));
  for (const char* dropped : {"", "[1]", "\"text\"", "{\"request_id\":7}", "{broken"}) {
    EXPECT_FALSE(decodeRelayFrame(dropped)) << dropped;
  }
}

// Frames are read as they are parsed; the outcome is that of the parsed document: the
// last occurrence of a member counts, only the top object and its last "relay" object
// are read, and the whole text must be valid JSON.
TEST(RelayFrame, RepeatedNestedAndMistypedMembers) {
  struct Case {
    const char* frame;
    bool decoded;
    const char* requestID;
    const char* address;
  };
  const Case cases[] = {
      {R"({"request_id":"a","request_id":"b"})", true, "b", ""},
      {R"({"request_id":7,"request_id":"b"})", true, "b", ""},
      {R"({"request_id":"b","request_id":7})", false, "", ""},
      {R"({"request_id":"a","request_id":null})", true, "", ""},
      {R"({"request_id":["a"]})", false, "", ""},
      {R"({"request_id":{"x":"a"}})", false, "", ""},
      {R"({"relay":{"request_id":"b"},"relay":{"address":"x"}})", true, "", "x"},
      {R"({"request_id":"a","relay":{"request_id":"b"},"relay":5})", true, "a", ""},
      {R"({"request_id":"a","relay":{"request_id":"b","request_id":5}})", true, "a", ""},
      {R"({"request_id":"a","relay":{"request_id":null,"address":"x"}})", true, "a", "x"},
      {R"({"request_id":"a","relay":{"request_id":["b"]}})", true, "a", ""},
      {R"({"relay":{"inner":{"request_id":"c"},"address":"x"}})", true, "", "x"},
      {R"({"relay":{"relay":{"request_id":"c"}}})", true, "", ""},
      {R"({"relay":[{"request_id":"b"}]})", true, "", ""},
      {R"({"other":{"request_id":"c"},"list":[{"request_id":"d"}],"n":1.5e3})", true, "", ""},
      {R"({"request_id":"a\u00e9\"q","relay":{}})", true, "a\xC3\xA9\"q", ""},
      {R"([{"request_id":"a"}])", false, "", ""},
      {"true", false, "", ""},
      {"1", false, "", ""},
      {R"({"request_id":"a"} x)", false, "", ""},
      {"{\"request_id\":\"a\xff\"}", false, "", ""},
      {R"({"n":1e999,"request_id":"a"})", false, "", ""},
  };
  for (const auto& c : cases) {
    auto wire = decodeRelayFrame(c.frame);
    ASSERT_EQ(wire.has_value(), c.decoded) << c.frame;
    if (!wire) continue;
    EXPECT_EQ(wire->RequestID, c.requestID) << c.frame;
    EXPECT_EQ(wire->Address, c.address) << c.frame;
  }
}

TEST(RelayResponse, LeavesEmptyOptionalMembersOutAndKeepsTheOrder) {
  HostRelayResponse response;
  response.RequestID = "r";
  response.PayloadB64 = "e30=";
  EXPECT_EQ(encodeRelayResponse(response), R"({"request_id":"r","purpose":"relay-response","payload_b64":"e30="})");
  response.Envelope = "E";
  response.MessageEnvelope = "M";
  response.Signature = "S";
  response.PublicKey = "K";
  response.Error = "bad";
  EXPECT_EQ(encodeRelayResponse(response),
            R"({"request_id":"r","envelope":"E","message_envelope":"M","signature":"S","public_key":"K",)"
            R"("purpose":"relay-response","payload_b64":"e30=","error":"bad"})");
}

// Text members are escaped as the result JSON's are; base64 members need none.
TEST(RelayResponse, EscapesTextMembers) {
  HostRelayResponse response;
  response.RequestID = std::string("r\"\\\x01\x7f/\xff", 7);
  response.PayloadB64 = "e30=";
  response.Error = "line\nbreak \xC3\xA9";
  EXPECT_EQ(encodeRelayResponse(response),
            "{\"request_id\":\"r\\\"\\\\\\u0001\x7f/\xEF\xBF\xBD\",\"purpose\":\"relay-response\","
            "\"payload_b64\":\"e30=\",\"error\":\"line\\nbreak \xC3\xA9\"}");
}

TEST(ResultJSON, IsCompactSortedAndReplacesInvalidUTF8) {
  nlohmann::json result = {{"ok", true}, {"output", std::string("a\xff" "b\xc3")}, {"message", "m"}};
  EXPECT_EQ(encodeResultJSON(result), "{\"message\":\"m\",\"ok\":true,\"output\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  EXPECT_EQ(encodeResultJSON(failureResult("no")), R"({"error":"no","ok":false})");
}

TEST(Pairing, CompletenessAndTheQRPayload) {
  HostPairing pairing;
  ASSERT_TRUE(fromJSON(nlohmann::json{{"version", "1.0"},
                                      {"type", "cli_supervisor_pairing"},
                                      {"pairing_id", "p/1"},
                                      {"session_id", "host-shell"},
                                      {"expires_at", "soon"},
                                      {"extra", 1}},
                       pairing));
  EXPECT_TRUE(pairingIsComplete(pairing));
  EXPECT_EQ(pairingQRPayload(pairing),
            R"({"version":"1.0","type":"cli_supervisor_pairing","pairing_id":"p/1","session_id":"host-shell",)"
            R"("environment_id":"","user_id":"","device_id":"","expires_at":"soon","capabilities":null})");

  struct Case {
    const char* name;
    void (*change)(HostPairing&);
  };
  for (auto c : {Case{"version", [](HostPairing& p) { p.Version = "1.1"; }},
                 Case{"type", [](HostPairing& p) { p.Type = "other"; }},
                 Case{"pairing", [](HostPairing& p) { p.PairingID = "  "; }},
                 Case{"session", [](HostPairing& p) { p.SessionID = ""; }},
                 Case{"expiry", [](HostPairing& p) { p.ExpiresAt = "\t"; }}}) {
    HostPairing broken = pairing;
    c.change(broken);
    EXPECT_FALSE(pairingIsComplete(broken)) << c.name;
  }
  EXPECT_FALSE(fromJSON(nlohmann::json{{"capabilities", "all"}}, pairing));
}

TEST(WebSocketURL, FollowsTheGatewayScheme) {
  EXPECT_EQ(*webSocketURL("https://gw.example/ws/x"), "wss://gw.example/ws/x");
  EXPECT_EQ(*webSocketURL("HTTP://127.0.0.1:8/ws"), "ws://127.0.0.1:8/ws");
  EXPECT_EQ(*webSocketURL("ftp://host/x"), "ftp://host/x");
  EXPECT_FALSE(webSocketURL("no scheme"));
}

TEST(ProxyEnv, ChoosesTheProxyByScheme) {
  const auto env = Env::fromMap({{"HTTPS_PROXY", "http://user:p%40ss@proxy.example:3128"},
                                 {"http_proxy", "plain.example:8080"},
                                 {"NO_PROXY", "internal.example, .corp.example,10.0.0.1:443, 192.168.0.0/16,fd00::/8, 10.9/x"}});
  auto secure = proxyForWebSocket(env, true, "gw.example", "443");
  ASSERT_TRUE(secure && *secure);
  EXPECT_EQ((*secure)->host, "proxy.example");
  EXPECT_EQ((*secure)->port, "3128");
  EXPECT_EQ((*secure)->authorization, "Basic dXNlcjpwQHNz");  // user:p@ss
  auto plain = proxyForWebSocket(env, false, "gw.example", "80");
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->host, "plain.example");
  EXPECT_EQ((*plain)->authorization, "");

  struct Case {
    const char* host;
    const char* port;
    bool direct;
  };
  for (auto c : {Case{"internal.example", "443", true}, Case{"api.internal.example", "443", true},
                 Case{"corp.example", "443", false}, Case{"a.corp.example", "443", true},
                 Case{"10.0.0.1", "443", true}, Case{"10.0.0.1", "8443", false}, Case{"localhost", "443", true},
                 Case{"127.0.0.9", "443", true}, Case{"::1", "443", true}, Case{"gw.example", "443", false},
                 Case{"192.168.4.5", "443", true}, Case{"192.169.0.1", "443", false}, Case{"fd12::5", "443", true},
                 Case{"fe80::1", "443", false}, Case{"192.168.example", "443", false}, Case{"10.9.0.1", "443", false}}) {
    auto choice = proxyForWebSocket(env, true, c.host, c.port);
    ASSERT_TRUE(choice) << c.host;
    EXPECT_EQ(!choice->has_value(), c.direct) << c.host << ":" << c.port;
  }
  EXPECT_TRUE(noProxyMatches("*", "anything", "1"));
  EXPECT_FALSE(proxyForWebSocket(Env::fromMap({{"HTTPS_PROXY", "socks5://p:1"}}), true, "gw.example", "443"));
  EXPECT_FALSE(proxyForWebSocket(Env::fromMap({}), true, "gw.example", "443")->has_value());
}

}  // namespace
}  // namespace zelko::host
