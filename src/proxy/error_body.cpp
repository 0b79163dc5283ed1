#include "serving.h"

namespace zelko::proxy::detail {
namespace {

const char* openaiType(int status) {
  switch (status) {
    case 400:
    case 404:
    case 405:
    case 413:
    case 431:
      return "invalid_request_error";
    case 401:
      return "authentication_error";
    case 403:
      return "permission_error";
    case 429:
      return "rate_limit_error";
    default:
      return "api_error";
  }
}

// OpenAI's errors carry a text code (its SDKs compare it as text); one per status here.
const char* openaiCode(int status) {
  switch (status) {
    case 400:
      return "invalid_request";
    case 401:
      return "invalid_api_key";
    case 403:
      return "permission_denied";
    case 404:
      return "not_found";
    case 405:
      return "method_not_allowed";
    case 408:
      return "request_timeout";
    case 413:
      return "request_too_large";
    case 429:
      return "rate_limit_exceeded";
    case 431:
      return "request_header_too_large";
    case 502:
      return "upstream_unreachable";
    case 503:
      return "overloaded";
    case 504:
      return "upstream_timeout";
    default:
      return status >= 500 ? "server_error" : "request_error";
  }
}

const char* claudeType(int status) {
  switch (status) {
    case 400:
    case 405:
    case 431:
      return "invalid_request_error";
    case 401:
      return "authentication_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    case 413:
      return "request_too_large";
    case 429:
      return "rate_limit_error";
    case 504:
      return "timeout_error";
    default:
      return "api_error";
  }
}

const char* geminiStatus(int status) {
  switch (status) {
    case 400:
    case 405:
    case 413:
    case 431:
      return "INVALID_ARGUMENT";
    case 401:
      return "UNAUTHENTICATED";
    case 403:
      return "PERMISSION_DENIED";
    case 404:
      return "NOT_FOUND";
    case 429:
      return "RESOURCE_EXHAUSTED";
    case 504:
      return "DEADLINE_EXCEEDED";
    case 502:
    case 503:
      return "UNAVAILABLE";
    default:
      return "INTERNAL";
  }
}

}  // namespace

std::string errorBody(Shape shape, int status, std::string_view message) {
  Json j;
  switch (shape) {
    case Shape::openai:
      j = Json{{"error", Json{{"message", message}, {"type", openaiType(status)}, {"code", openaiCode(status)}}}};
      break;
    case Shape::claude:
      j = Json{{"type", "error"}, {"error", Json{{"type", claudeType(status)}, {"message", message}}}};
      break;
    case Shape::gemini:
      j = Json{{"error", Json{{"code", status}, {"message", message}, {"status", geminiStatus(status)}}}};
      break;
  }
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelko::proxy::detail
