#pragma once
// The stand-in providers' answers beyond plain text chat: the Responses API, tool calls
// and tool results, images, Gemini embeddings. Each is written the way the real API
// writes it (event names and order, ids, usage details), so the proxy's translations
// meet what they will meet in use.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "stand_in_providers/stand_in_provider.h"

namespace zelko::testsupport::detail {

struct Call {
  ProviderKind kind = ProviderKind::openai;
  std::string method;
  std::string path;
  std::string target;
  const nlohmann::ordered_json& body;
  std::string model;
  std::string key;
  int serial = 0;  // counts requests, for ids
  // Whether an earlier Responses answer had this id; remembers the new one when set.
  std::function<bool(const std::string&)> knownResponse;
  std::function<void(const std::string&)> rememberResponse;
};

// The whole HTTP answer (head and body) for a call these answers cover, else nothing.
std::optional<std::string> richAnswer(const Call& call);

// Header lines (each ending in CRLF) that every answer of this provider carries: its
// request id and its rate-limit state; an answer to a refused or limited key adds
// retry-after.
std::string providerHeaders(ProviderKind kind, int serial, int status);

}  // namespace zelko::testsupport::detail
