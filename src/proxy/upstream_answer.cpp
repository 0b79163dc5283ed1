#include "upstream_answer.h"

#include <limits>

namespace zelko::proxy::detail {

void UpstreamAnswer::begin(bool skipBody) {
  skipBody_ = skipBody;
  interim_ = 0;
  fresh();
}

void UpstreamAnswer::fresh() {
  parser_.emplace();
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  parser_->header_limit(256 * 1024);
  if (skipBody_) parser_->skip(true);
  finalHead_ = false;
}

Result<bool> UpstreamAnswer::takeHead(beast::flat_buffer& buf) {
  for (;;) {
    if (!parser_->is_header_done()) {
      if (buf.size() == 0) return false;
      boost::system::error_code ec;
      buf.consume(parser_->put(buf.data(), ec));
      if (ec == http::error::need_more) return false;
      if (ec) return fail("upstream answer: " + ec.message(), ErrorKind::network);
      if (!parser_->is_header_done()) continue;
    }
    const unsigned status = parser_->get().result_int();
    if (status >= 200) {
      finalHead_ = true;
      return true;
    }
    if (status == 101) return fail("upstream answer: switched protocols unasked", ErrorKind::network);
    if (status < 100) return fail("upstream answer: bad status", ErrorKind::network);
    if (++interim_ > maxInterimAnswers) {
      return fail("upstream answer: more than 16 interim answers", ErrorKind::network);
    }
    fresh();
  }
}

Error UpstreamAnswer::endedBeforeHead() const {
  const bool began = interim_ > 0 || parser_->got_some();
  return Error(began ? "upstream answer: connection closed inside the answer's head" : "upstream answer: end of stream",
               ErrorKind::network);
}

Result<std::size_t> UpstreamAnswer::takeBody(beast::flat_buffer& buf, char* out, std::size_t size) {
  // A chunk's head is a step of its own: go on until body bytes come out or the buffer
  // has nothing more to give.
  while (headDone() && !parser_->is_done() && buf.size() > 0) {
    parser_->get().body().data = out;
    parser_->get().body().size = size;
    boost::system::error_code ec;
    const std::size_t used = parser_->put(buf.data(), ec);
    buf.consume(used);
    if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
    if (ec) return fail("read upstream answer: " + ec.message(), ErrorKind::network);
    const std::size_t produced = size - parser_->get().body().size;
    if (produced > 0 || used == 0) return produced;
  }
  return 0;
}

Status UpstreamAnswer::takeEnd() {
  if (!headDone()) return std::unexpected(endedBeforeHead());
  if (parser_->is_done()) return {};
  boost::system::error_code ec;
  parser_->put_eof(ec);
  if (ec) return fail("read upstream answer: " + ec.message(), ErrorKind::network);
  return {};
}

bool UpstreamAnswer::reusable(std::size_t buffered) const {
  if (!done() || buffered != 0 || skipBody_) return false;
  const unsigned status = parser_->get().result_int();
  if (status == 204 || status == 304) return false;
  return parser_->keep_alive() && !parser_->need_eof();
}

}  // namespace zelko::proxy::detail
