#pragma once
// What a model request asks for, decided without any I/O: the endpoint, whether the
// client may call it, the model, and the accounts that can take it. Private to the proxy
// library (and its fuzz target).
#include "serving.h"

namespace zelko::proxy::detail {

// Its texts are literals or parts of the request's target, which outlives it.
struct Endpoint {
  Shape shape = Shape::openai;
  std::string_view suffix;       // appended to the account's base path (OpenAI and Claude shapes)
  std::string_view geminiModel;  // from the path (Gemini shape)
  std::string_view geminiAction;
  bool allowTranslation = false;
};

struct RoutedRequest {
  int status = 0;  // not 0: answer with this status and message
  std::string message;
  Shape shape = Shape::openai;
  bool modelList = false;
  Endpoint endpoint;
  std::string model;
  bool stream = false;
  std::vector<Target> targets;
};

// The top-level members routing reads from a body.
struct TopLevelMembers {
  bool rootIsObject = false;
  bool modelIsString = false;
  std::string model;
  bool stream = false;  // "stream" is true (not a truthy value of another type)
};

// The members of a well-formed JSON body; nullopt when the body is not JSON. A member
// given twice counts with its last value, as in a parsed document.
std::optional<TopLevelMembers> readTopLevel(std::string_view body);

// The quick pass behind readTopLevel: one scan over the bytes that answers only for the
// plain bodies it is sure about (false: unsure, the full parser decides). Exposed for
// the fuzz target, which holds it to the parser's answers.
bool quickTopLevel(std::string_view body, TopLevelMembers& out);

// Routing reads only the body's "model" and "stream" and checks that it is a JSON object;
// nothing else of it is parsed.
RoutedRequest routeRequest(const Request& req, const Snapshot& snap, bool loopbackClient);

// The body as a document, for the requests that change it (another model name, another
// shape). Only for a request that routeRequest accepted: its body is a JSON object.
Json requestBody(const Request& req);

}  // namespace zelko::proxy::detail
