// Raw bytes as a provider's answer, read the way the proxy reads one: in pieces of a size
// the first byte picks, interim answers passed over, the body taken into small buffers,
// the stream ending after the last byte. What comes out must be a final answer, with no
// body where its status or a HEAD request rules one out, and a connection offered for
// reuse only after an answer that ended by its own framing with nothing after it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "upstream_answer.h"

using namespace zelko::proxy::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t step = (data[0] & 0x3f) + 1;
  const bool head = data[0] & 0x40;
  const bool closes = data[0] & 0x80;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t total = size - 1;

  UpstreamAnswer answer;
  answer.begin(head);
  beast::flat_buffer buf;
  std::size_t at = 0;
  auto more = [&] {
    if (at >= total) return false;
    const std::size_t n = std::min(step, total - at);
    net::buffer_copy(buf.prepare(n), net::buffer(bytes + at, n));
    buf.commit(n);
    at += n;
    return true;
  };
  for (;;) {
    auto got = answer.takeHead(buf);
    if (!got) return 0;
    if (*got) break;
    if (!more()) return 0;
  }
  const unsigned status = answer.parser().get().result_int();
  if (status < 200 || !answer.headDone()) __builtin_trap();
  if (answer.interimAnswers() > UpstreamAnswer::maxInterimAnswers) __builtin_trap();

  std::size_t body = 0;
  char piece[13];
  while (!answer.done()) {
    auto n = answer.takeBody(buf, piece, sizeof piece);
    if (!n) return 0;
    if (*n > sizeof piece) __builtin_trap();
    body += *n;
    if (*n > 0) continue;
    if (more()) continue;
    if (!closes) return 0;
    if (!answer.takeEnd()) return 0;
  }
  if ((head || status == 204 || status == 304) && body != 0) __builtin_trap();
  const auto length = answer.parser().content_length();
  if (!head && length && body != *length && status != 204 && status != 304) __builtin_trap();
  if (answer.reusable(buf.size()) && (buf.size() != 0 || head || status == 204 || status == 304)) __builtin_trap();
  return 0;
}
