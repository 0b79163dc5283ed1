// Which translations a request and its answer go through, by the client's endpoint and
// the account's shape; every path passes through the OpenAI chat shape.
#include <fmt/format.h>

#include "translate_common.h"

namespace zelko::proxy {

using Json = nlohmann::ordered_json;
using namespace tr;

namespace {

const char* providerName(Shape shape) {
  switch (shape) {
    case Shape::claude:
      return "Claude";
    case Shape::gemini:
      return "Gemini";
    case Shape::openai:
      break;
  }
  return "OpenAI-shaped";
}

// What a Response object repeats of its request; the rest of a possibly long request is
// not kept for the length of a stream.
Json responsesEcho(const Json& request) {
  Json out = Json::object();
  for (const char* key : {"instructions", "max_output_tokens", "parallel_tool_calls", "temperature", "tool_choice",
                          "tools", "top_p", "user", "metadata"}) {
    if (present(request, key)) out[key] = request[key];
  }
  return out;
}

// The second translator reads what the first one writes.
class Chain final : public StreamTranslator {
 public:
  Chain(std::unique_ptr<StreamTranslator> first, std::unique_ptr<StreamTranslator> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  std::string feed(std::string_view bytes) override { return second_->feed(first_->feed(bytes)); }
  std::string finish() override {
    std::string out = second_->feed(first_->finish());
    return out + second_->finish();
  }

 protected:
  std::string onEvent(std::string_view, std::string_view) override { return ""; }

 private:
  std::unique_ptr<StreamTranslator> first_;
  std::unique_ptr<StreamTranslator> second_;
};

}  // namespace

Result<Json> translateRequest(ClientApi api, const Json& body, Shape to, ProviderType type, const std::string& upstreamModel) {
  Json converted;
  const Json* chat = &body;
  if (api == ClientApi::responses || api == ClientApi::messages) {
    auto c = api == ClientApi::responses ? responsesRequestToChat(body, providerName(to)) : claudeRequestToChat(body);
    if (!c) return std::unexpected(c.error());
    converted = std::move(*c);
    chat = &converted;
  } else if (api != ClientApi::chat) {
    return fail("this endpoint cannot be served by an account of another shape");
  }
  switch (to) {
    case Shape::claude:
      return chatRequestToClaude(*chat, upstreamModel);
    case Shape::gemini:
      return chatRequestToGemini(*chat);
    case Shape::openai:
      break;
  }
  if (chat == &body) return fail("a chat request is never translated for an OpenAI-shaped account");
  converted["model"] = upstreamModel;
  // OpenAI's own API takes only the newer name from its reasoning models on; the
  // compatible providers know the older one.
  if (type == ProviderType::codex && converted.contains("max_tokens")) {
    converted["max_completion_tokens"] = converted["max_tokens"];
    converted.erase("max_tokens");
  }
  return converted;
}

std::string translatedPath(Shape to, std::string_view upstreamModel, bool stream) {
  switch (to) {
    case Shape::claude:
      return "/messages";
    case Shape::gemini:
      return fmt::format("/models/{}:{}", upstreamModel, stream ? "streamGenerateContent?alt=sse" : "generateContent");
    case Shape::openai:
      break;
  }
  return "/chat/completions";
}

Result<Json> translateAnswer(ClientApi api, Shape from, const Json& answer, const Json& request, const std::string& model) {
  Result<Json> chat = answer;
  if (from == Shape::claude) chat = claudeResponseToChat(answer, model);
  else if (from == Shape::gemini) chat = geminiResponseToChat(answer, model);
  else if (!member(answer, "choices").is_array()) return fail("upstream answer is not a chat completion");
  if (!chat) return chat;
  switch (api) {
    case ClientApi::responses:
      return chatToResponse(*chat, responsesEcho(request), model);
    case ClientApi::messages:
      return chatToClaudeMessage(*chat, model);
    default:
      return chat;
  }
}

std::unique_ptr<StreamTranslator> translateStream(ClientApi api, Shape from, const Json& request, const std::string& model,
                                                  bool includeUsage) {
  // The chat translators' usage chunk is what the other shapes take their counts from.
  const bool usage = includeUsage || api != ClientApi::chat;
  std::unique_ptr<StreamTranslator> first;
  if (from == Shape::claude) first = ChatStreamTranslator::fromClaude(model, usage);
  else if (from == Shape::gemini) first = ChatStreamTranslator::fromGemini(model, usage);
  std::unique_ptr<StreamTranslator> second;
  if (api == ClientApi::responses) second = chatChunksToResponses(responsesEcho(request), model);
  else if (api == ClientApi::messages) second = chatChunksToClaude(model);
  if (!first) return second;
  if (!second) return first;
  return std::make_unique<Chain>(std::move(first), std::move(second));
}

}  // namespace zelko::proxy
