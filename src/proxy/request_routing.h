#pragma once
// What a model request asks for, decided without any I/O: the endpoint, whether the
// client may call it, the model, and the accounts that can take it. Private to the proxy
// library (and its fuzz target).
#include "serving.h"

namespace zelko::proxy::detail {

struct Endpoint {
  Shape shape = Shape::openai;
  std::string suffix;       // appended to the account's base path (OpenAI and Claude shapes)
  std::string geminiModel;  // from the path (Gemini shape)
  std::string geminiAction;
  bool allowTranslation = false;
};

struct RoutedRequest {
  int status = 0;  // not 0: answer with this status and message
  std::string message;
  Shape shape = Shape::openai;
  bool modelList = false;
  Endpoint endpoint;
  Json body;
  std::string model;
  bool stream = false;
  std::vector<Target> targets;
};

RoutedRequest routeRequest(const Request& req, const Snapshot& snap, bool loopbackClient);

}  // namespace zelko::proxy::detail
