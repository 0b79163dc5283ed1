// Raw bytes as an HTTP request to the proxy: parsed with the server's limits, then routed
// (endpoint, client key, model, accounts) and, for an endpoint that translates, translated
// to the other shapes. The same bytes also go through the stream translators and the
// credential-file reader, which read what upstreams and the folder hand us.
#include <cstddef>
#include <cstdint>

#include "proxy/accounts.h"
#include "proxy/translate.h"
#include "json_get.h"
#include "request_routing.h"

using namespace zelko::proxy;
using namespace zelko::proxy::detail;

namespace {

std::shared_ptr<const Snapshot> snapshot(bool withKeys) {
  Config c = defaultConfig();
  if (withKeys) c.apiKeys = {"client-key"};
  c.claudeApiKey = {KeyAccount{"ck", "http://127.0.0.1:1", {{"claude-a", "sonnet"}}, {}}};
  c.geminiApiKey = {KeyAccount{"gk", "http://127.0.0.1:2", {}, {}}};
  c.openaiCompatibility = {OpenAICompatibility{"o", "http://127.0.0.1:3/v1", {"k1", "k2"}, {{"gpt", "fast"}}, {}}};
  auto snap = std::make_shared<Snapshot>();
  snap->routing = *Routing::build(c, {});
  snap->config = std::move(c);
  return snap;
}

// When the quick pass over a body answers, the parsed document must agree with it.
void checkQuickPass(std::string_view bytes) {
  TopLevelMembers quick;
  if (!quickTopLevel(bytes, quick)) return;
  const Json doc = Json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !quick.rootIsObject) __builtin_trap();
  const auto model = doc.find("model");
  const bool modelIsString = model != doc.end() && model->is_string();
  if (quick.modelIsString != modelIsString) __builtin_trap();
  if (modelIsString && quick.model != model->get<std::string>()) __builtin_trap();
  if (!modelIsString && !quick.model.empty()) __builtin_trap();
  if (quick.stream != (jsonGet(doc, "stream", false) == true)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto open = snapshot(false);
  static const auto keyed = snapshot(true);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  RequestParser parser;
  parser.header_limit(64 * 1024);
  parser.body_limit(maxRequestBody);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(net::buffer(bytes.data(), bytes.size()), ec);
  if (!ec && parser.is_done()) {
    Request req = parser.release();
    checkQuickPass(req.body());
    const bool loopback = size > 0 && (data[0] & 1);
    const RoutedRequest routed = routeRequest(req, (size > 1 && (data[1] & 1)) ? *keyed : *open, loopback);
    if (routed.status == 0 && !routed.modelList && !routed.modelRead) {
      // Routing read the body in one pass; the document must agree with what it found.
      const Json body = requestBody(req, static_cast<std::size_t>(-1));
      if (!body.is_object()) __builtin_trap();
      if (routed.shape != Shape::gemini && jsonGet(body, "model", std::string()) != routed.model) __builtin_trap();
      if (routed.shape != Shape::gemini && jsonGet(body, "stream", false) != routed.stream) __builtin_trap();
      if (routed.endpoint.api != ClientApi::other) {
        for (Shape to : {Shape::openai, Shape::claude, Shape::gemini})
          (void)translateRequest(routed.endpoint.api, body, to, ProviderType::codex, "m");
      }
    }
    (void)queryParam(sv(req.target()), "key");
  }

  const nlohmann::ordered_json request{{"tools", nlohmann::ordered_json::array()}};
  std::unique_ptr<StreamTranslator> translators[] = {
      ChatStreamTranslator::fromClaude("m", true), ChatStreamTranslator::fromGemini("m", true),
      translateStream(ClientApi::responses, Shape::claude, request, "m", false),
      translateStream(ClientApi::messages, Shape::gemini, request, "m", false),
      translateStream(ClientApi::responses, Shape::openai, request, "m", false),
      translateStream(ClientApi::messages, Shape::openai, request, "m", false)};
  for (auto& translator : translators) {
    const size_t half = size / 2;
    (void)translator->feed(bytes.substr(0, half));
    (void)translator->feed(bytes.substr(half));
    (void)translator->finish();
  }
  checkQuickPass(bytes);
  auto parsed = nlohmann::ordered_json::parse(bytes, nullptr, false);
  if (!parsed.is_discarded()) {
    for (ClientApi api : {ClientApi::chat, ClientApi::responses, ClientApi::messages}) {
      for (Shape from : {Shape::openai, Shape::claude, Shape::gemini}) (void)translateAnswer(api, from, parsed, parsed, "m");
    }
  }
  (void)parseCredentialFile("fuzz.json", bytes);
  return 0;
}
