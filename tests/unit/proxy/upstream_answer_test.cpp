// An upstream answer read as its framing says, byte by byte or all at once: interim
// answers passed over, bodies that a status rules out never read, and a connection
// reused only when the answer ended cleanly with nothing after it.
#include <gtest/gtest.h>

#include <string>

#include "upstream_answer.h"

namespace zelko::proxy::detail {
namespace {

struct Outcome {
  std::string error;  // "" when the answer was read
  int status = 0;
  std::string body;
  int interim = 0;
  bool reusable = false;
};

// Feeds the bytes in pieces of `step` (0: all at once), as reads would bring them; the
// stream ends after the last piece when `closes`.
Outcome read(const std::string& wire, std::size_t step, bool closes, bool head = false) {
  UpstreamAnswer answer;
  answer.begin(head);
  beast::flat_buffer buf;
  Outcome out;
  std::size_t at = 0;
  auto more = [&] {
    if (at >= wire.size()) return false;
    const std::size_t n = step == 0 ? wire.size() - at : std::min(step, wire.size() - at);
    net::buffer_copy(buf.prepare(n), net::buffer(wire.data() + at, n));
    buf.commit(n);
    at += n;
    return true;
  };
  for (;;) {
    auto h = answer.takeHead(buf);
    if (!h) return out.error = h.error().message(), out;
    if (*h) break;
    if (!more()) return out.error = closes ? answer.endedBeforeHead().message() : "waiting", out;
  }
  out.status = static_cast<int>(answer.parser().get().result_int());
  out.interim = answer.interimAnswers();
  char piece[7];
  while (!answer.done()) {
    auto n = answer.takeBody(buf, piece, sizeof piece);
    if (!n) return out.error = n.error().message(), out;
    out.body.append(piece, *n);
    if (*n > 0 || answer.done()) continue;
    if (more()) continue;
    if (!closes) return out.error = "waiting", out;
    if (auto end = answer.takeEnd(); !end) return out.error = end.error().message(), out;
  }
  // Bytes right behind the answer (here, the rest of the input) are in the buffer by the
  // time the connection would go back to the pool.
  while (more()) {
  }
  out.reusable = answer.reusable(buf.size());
  return out;
}

TEST(UpstreamAnswer, ReadsTheFinalAnswerAsItsFramingSays) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  struct Case {
    const char* name;
    std::string wire;
    bool closes;
    Outcome want;
  };
  const Case cases[] = {
      {"plain answer", ok, false, {"", 200, "hello", 0, true}},
      {"unsolicited 100 Continue first", "HTTP/1.1 100 Continue\r\n\r\n" + ok, false, {"", 200, "hello", 1, true}},
      {"102 and 103 with headers first",
       "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok, false,
       {"", 200, "hello", 2, true}},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false,
       {"", 200, "abc", 0, true}},
      // No body by its status, whatever follows: never read, never reused.
      {"204 followed by a body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", false,
       {"", 204, "", 0, false}},
      {"304 without framing", "HTTP/1.1 304 Not Modified\r\n\r\n", false, {"", 304, "", 0, false}},
      {"bytes after the answer", ok + "HTTP/1.1 200 OK\r\n", false, {"", 200, "hello", 0, false}},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nhi", false,
       {"", 200, "hi", 0, false}},
      {"body until the end of the stream", "HTTP/1.1 200 OK\r\n\r\nto the end", true, {"", 200, "to the end", 0, false}},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", false,
       {"", 200, "hi", 0, false}},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", true,
       {"read upstream answer: partial message", 200, "hello", 0, false}},
      {"101 never asked for", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + ok, false,
       {"upstream answer: switched protocols unasked", 0, "", 0, false}},
      {"broken chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       {"read upstream answer: bad chunk", 200, "", 0, false}},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, {"upstream answer: bad version", 0, "", 0, false}},
      {"closed inside an interim answer's successor", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 2", true,
       {"upstream answer: connection closed inside the answer's head", 0, "", 0, false}},
      {"closed before anything", "", true, {"upstream answer: end of stream", 0, "", 0, false}},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t(0), std::size_t(1), std::size_t(5)}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      const Outcome got = read(c.wire, step, c.closes);
      EXPECT_EQ(got.error, c.want.error);
      if (!c.want.error.empty() && got.status == 0) continue;
      EXPECT_EQ(got.status, c.want.status);
      EXPECT_EQ(got.body, c.want.body);
      EXPECT_EQ(got.interim, c.want.interim);
      EXPECT_EQ(got.reusable, c.want.reusable);
    }
  }
}

TEST(UpstreamAnswer, ManyInterimAnswersAndHeadRequests) {
  std::string chatter;
  for (int i = 0; i < UpstreamAnswer::maxInterimAnswers; ++i) chatter += "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  EXPECT_EQ(read(chatter + ok, 0, false).interim, UpstreamAnswer::maxInterimAnswers);
  EXPECT_EQ(read(chatter + "HTTP/1.1 100 Continue\r\n\r\n" + ok, 0, false).error,
            "upstream answer: more than 16 interim answers");

  // The answer to HEAD names the length of a body it does not send.
  const Outcome head = read("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 0, false, true);
  EXPECT_EQ(head.error, "");
  EXPECT_EQ(head.body, "");
}

}  // namespace
}  // namespace zelko::proxy::detail
