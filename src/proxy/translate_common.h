#pragma once
// Pieces every translation uses: reading outside JSON without throwing, images, usage,
// tool-call arguments, event lines (private to the proxy library).
#include <string>
#include <string_view>

#include "json_get.h"
#include "proxy/translate.h"

namespace zelko::proxy::tr {

using Json = nlohmann::ordered_json;

// Whether key holds something (not null, not an empty text, list or object).
bool present(const Json& j, const char* key);
// An integer member, 0 when missing or of another type; negative values count as 0.
long long count(const Json& j, const char* key);
const Json& member(const Json& j, const char* key);  // a null value when missing
std::string text(const Json& j, const char* key);     // "" when missing or not a text
long long nowSeconds();
// A random-looking id with prefix, unique within this process.
std::string newId(std::string_view prefix);

// An image as a chat part carries it: a data URL with base64 content, or a web address.
struct Image {
  std::string mediaType;  // of inline data
  std::string data;       // base64, inline
  std::string url;        // a web address instead
};
Result<Image> imageFromUrl(std::string_view url);
std::string dataUrl(const Image& image);

// Token counts in the OpenAI chat form: prompt includes cached, completion includes reasoning.
struct Usage {
  long long prompt = 0;
  long long completion = 0;
  long long cached = 0;
  long long reasoning = 0;
};
Json chatUsage(const Usage& u);
Usage usageFromChat(const Json& usage);
Usage usageFromClaude(const Json& usage);
Usage usageFromGemini(const Json& usageMetadata);

// A tool call's arguments, a JSON text, as the object Claude and Gemini want.
Result<Json> argumentsObject(const Json& arguments);
// The text of a tool result's content: a text or a list of text parts (anything else
// is refused, as the other shapes carry tool results as text).
Result<std::string> toolResultText(const Json& content);

// One server-sent event line: "event: name\ndata: {...}\n\n" (no event line when empty).
std::string sse(std::string_view event, const Json& data);

// OpenAI chat finish reasons from and to the other shapes.
std::string finishFromClaude(std::string_view reason);
std::string finishFromGemini(std::string_view reason);
std::string claudeStopFromFinish(std::string_view finish);

}  // namespace zelko::proxy::tr
