#pragma once
// Reading one upstream answer as RFC 9110/9112 frame it, from bytes already received
// (private to the proxy library). No I/O: the upstream call reads more whenever this
// needs it, and the fuzz target feeds it bytes directly.
//
// - Interim answers (100 Continue, 102, 103 Early Hints…) are passed over: the answer to
//   a request is its first final (2xx-5xx) answer. A provider may send them whether or
//   not it was asked; taken for the answer, the real answer would stay on the connection
//   and reach the next request sent on it.
// - 101 Switching Protocols was never asked for: the answer cannot be read.
// - 204, 304 and the answer to HEAD have no body, whatever their headers say.
// - A connection is reused only after an answer that ended by its own framing, said
//   nothing against keep-alive and left no byte behind it; never after an answer that
//   has no body by its status (a provider that sends one anyway would have it read as
//   the next request's answer).
#include <optional>

#include "net_types.h"

#include "common/error.h"

namespace zelko::proxy::detail {

using AnswerParser = http::response_parser<http::buffer_body, Recycling<char>>;

class UpstreamAnswer {
 public:
  // Interim answers taken before the final one; more is a provider talking in circles.
  static constexpr int maxInterimAnswers = 16;

  // Starts on a new answer (for a HEAD request with skipBody).
  void begin(bool skipBody);

  // Takes the final answer's head from buf, consuming what it uses and passing over
  // interim answers. True once the head is complete; false when more bytes are needed.
  Result<bool> takeHead(beast::flat_buffer& buf);
  // The stream ended: an error, since the head is not complete.
  Error endedBeforeHead() const;

  // Body bytes from buf into out (count given back; 0 when buf is empty or the body is
  // complete). Errors for a body that breaks its framing.
  Result<std::size_t> takeBody(beast::flat_buffer& buf, char* out, std::size_t size);
  // The stream ended: completes a body that runs to the end of the connection, else an
  // error (the body was cut).
  Status takeEnd();

  // Whether any byte of an answer has been taken.
  bool began() const { return interim_ > 0 || (parser_ && parser_->got_some()); }
  bool headDone() const { return parser_ && parser_->is_header_done() && finalHead_; }
  bool done() const { return headDone() && parser_->is_done(); }
  // Whether the connection may carry the next request, with `buffered` bytes read past
  // this answer.
  bool reusable(std::size_t buffered) const;

  AnswerParser& parser() { return *parser_; }
  const AnswerParser& parser() const { return *parser_; }
  int interimAnswers() const { return interim_; }

 private:
  void fresh();

  std::optional<AnswerParser> parser_;
  bool skipBody_ = false;
  bool finalHead_ = false;
  int interim_ = 0;
};

}  // namespace zelko::proxy::detail
