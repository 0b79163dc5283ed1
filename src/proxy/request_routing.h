#pragma once
// What a model request asks for, decided without any I/O: the endpoint, whether the
// client may call it, the model, and the accounts that can take it. Private to the proxy
// library (and its fuzz target).
#include <array>
#include <cstdint>

#include "proxy/translate.h"
#include "serving.h"

namespace zelko::proxy::detail {

// Where values sit in a body: offsets of their first byte and one past their last.
using ModelSpans = std::array<std::pair<std::uint32_t, std::uint32_t>, 4>;

// Its texts are literals or parts of the request's target, which outlives it.
struct Endpoint {
  Shape shape = Shape::openai;
  std::string_view suffix;       // appended to the account's base path (OpenAI and Claude shapes)
  std::string_view geminiModel;  // from the path (Gemini shape)
  std::string_view geminiAction;
  bool allowTranslation = false;
  ClientApi api = ClientApi::other;  // how a translated request and its answer are read
};

struct RoutedRequest {
  int status = 0;  // not 0: answer with this status and message
  std::string message;
  Shape shape = Shape::openai;
  bool modelList = false;
  bool modelRead = false;  // GET of one model, named in model
  Endpoint endpoint;
  std::string model;
  bool stream = false;
  std::vector<Target> targets;
  // As in TopLevelMembers.
  ModelSpans modelSpans{};
  int modelSpanCount = -1;
};

// The top-level members routing reads from a body.
struct TopLevelMembers {
  bool rootIsObject = false;
  bool modelIsString = false;
  std::string model;
  bool stream = false;  // "stream" is true (not a truthy value of another type)
  bool tooDeep = false;  // nested deeper than kMaxJsonDepth: refused, nothing else is set
  // Where the values of the top-level "model" members are in the body, as offsets from
  // its start, so that another name can be put in without parsing the body into a
  // document. Known (modelSpanCount >= 0) only when the quick pass read the body and
  // found at most four of them.
  ModelSpans modelSpans{};
  int modelSpanCount = -1;
};

// The members of a well-formed JSON body; nullopt when the body is not JSON. A member
// given twice counts with its last value, as in a parsed document. A body nested deeper
// than kMaxJsonDepth comes back with only tooDeep set.
std::optional<TopLevelMembers> readTopLevel(std::string_view body);

// The quick pass behind readTopLevel: one scan over the bytes that answers only for the
// plain bodies it is sure about (false: unsure, the full parser decides). Exposed for
// the fuzz target, which holds it to the parser's answers.
bool quickTopLevel(std::string_view body, TopLevelMembers& out);

// Routing reads only the body's "model" and "stream" and checks that it is a JSON object;
// nothing else of it is parsed.
RoutedRequest routeRequest(const Request& req, const Snapshot& snap, bool loopbackClient);

// The body as a document, for the requests that change it (another model name, another
// shape). Only for a request that routeRequest accepted: its body is a JSON object of
// bounded depth. A document whose estimated size in memory passes maxMemory is refused
// (a discarded value).
Json requestBody(const Request& req, std::size_t maxMemory);

// The body with every span's text replaced by the JSON text of model.
std::string withModel(std::string_view body, const ModelSpans& spans, int count, std::string_view model);

}  // namespace zelko::proxy::detail
