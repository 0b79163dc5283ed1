#pragma once
// Translation between the OpenAI chat shape and the Claude and Gemini shapes: requests
// one way, answers (whole or streamed) the other. What cannot be carried over faithfully
// (tools, images, several choices) is refused rather than dropped.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace zelko::proxy {

// Requests. The error message is meant for the client (a 400 answer).
Result<nlohmann::ordered_json> chatRequestToClaude(const nlohmann::ordered_json& chat, const std::string& model);
Result<nlohmann::ordered_json> chatRequestToGemini(const nlohmann::ordered_json& chat);

// Whole answers into an OpenAI chat completion for the model the client asked for.
Result<nlohmann::ordered_json> claudeResponseToChat(const nlohmann::ordered_json& message, const std::string& model);
Result<nlohmann::ordered_json> geminiResponseToChat(const nlohmann::ordered_json& response, const std::string& model);

// The message of a provider's error body ("error.message" in any of the three shapes),
// or a generic text when there is none.
std::string upstreamErrorMessage(std::string_view body);

// Streams: raw server-sent-event bytes from the provider in, OpenAI chat chunks out
// ("data: {...}\n\n" lines, and "data: [DONE]\n\n" at the end).
class ChatStreamTranslator {
 public:
  virtual ~ChatStreamTranslator() = default;
  static std::unique_ptr<ChatStreamTranslator> fromClaude(std::string model, bool includeUsage);
  static std::unique_ptr<ChatStreamTranslator> fromGemini(std::string model, bool includeUsage);

  // One event may hold at most this much; a provider that sends more without ending it
  // gets the stream ended with an error chunk instead of our memory filling up.
  static constexpr std::size_t maxEventBytes = std::size_t(16) << 20;

  // Bytes as they arrive (any split); the chunks that are complete so far.
  std::string feed(std::string_view bytes);
  // After the provider's stream ended: the last chunks and the end marker.
  virtual std::string finish() = 0;

 protected:
  // One complete event's data text.
  virtual std::string onEvent(std::string_view event, std::string_view data) = 0;

 private:
  std::string pending_;
  std::size_t scanned_ = 0;  // pending_ holds no event end before this offset
  bool overflowed_ = false;
};

}  // namespace zelko::proxy
