#pragma once
// Translation between the API shapes. The OpenAI chat shape is the hub: a Responses or
// Claude messages request becomes a chat request, and a chat request becomes a Claude or
// Gemini one; answers go the other way, whole or streamed. Text, images, tools (their
// definitions, the model's calls, streamed argument pieces and the results), sampling
// settings, stop reasons and usage details are carried over. What cannot be carried over
// faithfully (several choices, JSON modes, provider-side tools, stored conversations) is
// refused with a message that says what, so a client never gets an answer to a request
// other than its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "proxy/accounts.h"

namespace zelko::proxy {

// The client endpoints that can be served by an account of another shape.
enum class ClientApi : std::uint8_t { other, chat, responses, messages };

// Requests. The error message is meant for the client (a 400 answer).
Result<nlohmann::ordered_json> chatRequestToClaude(const nlohmann::ordered_json& chat, const std::string& model);
Result<nlohmann::ordered_json> chatRequestToGemini(const nlohmann::ordered_json& chat);
Result<nlohmann::ordered_json> responsesRequestToChat(const nlohmann::ordered_json& request, std::string_view provider);
Result<nlohmann::ordered_json> claudeRequestToChat(const nlohmann::ordered_json& request);

// A client's request as the body for an account of shape `to` (type for its settings),
// naming the provider's model.
Result<nlohmann::ordered_json> translateRequest(ClientApi api, const nlohmann::ordered_json& body, Shape to,
                                                ProviderType type, const std::string& upstreamModel);
// Where a translated request goes, after the account's base path.
std::string translatedPath(Shape to, std::string_view upstreamModel, bool stream);

// Whole answers into an OpenAI chat completion for the model the client asked for.
Result<nlohmann::ordered_json> claudeResponseToChat(const nlohmann::ordered_json& message, const std::string& model);
Result<nlohmann::ordered_json> geminiResponseToChat(const nlohmann::ordered_json& response, const std::string& model);
// A chat completion into a Responses object or a Claude message. request is the client's
// own request, whose settings a Responses object repeats.
nlohmann::ordered_json chatToResponse(const nlohmann::ordered_json& completion, const nlohmann::ordered_json& request,
                                      const std::string& model);
nlohmann::ordered_json chatToClaudeMessage(const nlohmann::ordered_json& completion, const std::string& model);

// A provider's whole answer (already known to be a success) in the client's shape.
Result<nlohmann::ordered_json> translateAnswer(ClientApi api, Shape from, const nlohmann::ordered_json& answer,
                                               const nlohmann::ordered_json& request, const std::string& model);

// The message of a provider's error body ("error.message" in any of the three shapes),
// or a generic text when there is none.
std::string upstreamErrorMessage(std::string_view body);

// Streams: raw server-sent-event bytes of one shape in, events of another out.
class StreamTranslator {
 public:
  virtual ~StreamTranslator() = default;

  // One event may hold at most this much; a provider that sends more without ending it
  // gets the stream ended with an error event instead of our memory filling up.
  static constexpr std::size_t maxEventBytes = std::size_t(16) << 20;

  // Bytes as they arrive (any split); the events that are complete so far.
  virtual std::string feed(std::string_view bytes);
  // After the provider's stream ended: the last events and any end marker.
  virtual std::string finish() = 0;

 protected:
  // One complete event's data text.
  virtual std::string onEvent(std::string_view event, std::string_view data) = 0;

 private:
  std::string pending_;
  std::size_t scanned_ = 0;  // pending_ holds no event end before this offset
  bool overflowed_ = false;
};

// Claude or Gemini events in, OpenAI chat chunks out ("data: {...}\n\n", and
// "data: [DONE]\n\n" at the end).
class ChatStreamTranslator : public StreamTranslator {
 public:
  static std::unique_ptr<StreamTranslator> fromClaude(std::string model, bool includeUsage);
  static std::unique_ptr<StreamTranslator> fromGemini(std::string model, bool includeUsage);
};

// OpenAI chat chunks in; Responses events or Claude message events out.
std::unique_ptr<StreamTranslator> chatChunksToResponses(nlohmann::ordered_json request, std::string model);
std::unique_ptr<StreamTranslator> chatChunksToClaude(std::string model);

// The stream translator for an answer of shape `from` to a client of api. includeUsage:
// whether a chat client asked for the usage chunk.
std::unique_ptr<StreamTranslator> translateStream(ClientApi api, Shape from, const nlohmann::ordered_json& request,
                                                  const std::string& model, bool includeUsage);

}  // namespace zelko::proxy
