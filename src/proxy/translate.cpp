#include "proxy/translate.h"

namespace zelko::proxy {

using Json = nlohmann::ordered_json;

Result<Json> chatRequestToClaude(const Json&, const std::string&) {
  return fail("translation of chat requests to Claude is not built yet");
}
Result<Json> chatRequestToGemini(const Json&) { return fail("translation of chat requests to Gemini is not built yet"); }
Result<Json> claudeResponseToChat(const Json&, const std::string&) { return fail("not built yet"); }
Result<Json> geminiResponseToChat(const Json&, const std::string&) { return fail("not built yet"); }
std::string upstreamErrorMessage(std::string_view) { return "upstream error"; }
std::string ChatStreamTranslator::feed(std::string_view) { return ""; }
std::unique_ptr<ChatStreamTranslator> ChatStreamTranslator::fromClaude(std::string, bool) { return nullptr; }
std::unique_ptr<ChatStreamTranslator> ChatStreamTranslator::fromGemini(std::string, bool) { return nullptr; }

}  // namespace zelko::proxy
