#pragma once
// Reading HTTP messages and writing bytes on the proxy's own sockets (private to the proxy
// library). Beast's read algorithms, done in one coroutine per message instead of a
// composed operation per step, under a Deadline instead of a timer per operation.
#include <algorithm>

#include "deadline.h"

namespace zelko::proxy::detail {

enum class ReadUntil {
  header,    // the header is complete
  message,   // the whole message is complete
  progress,  // the parser took some bytes (or the message is complete)
};

// Feeds the parser from the buffer, reading more from the stream while it needs more.
// Errors as Beast's reads give them: http::error::end_of_stream when the stream ends before
// the message begins, partial_message when it ends inside one, beast::error::timeout when
// the deadline cut the read off; the parser's own errors (limits, bad syntax) as they are.
template <class Stream, class Parser>
awaitable<void> readMessage(Stream& stream, beast::flat_buffer& buffer, Parser& parser, ReadUntil until,
                            const Deadline& deadline, boost::system::error_code& ec) {
  ec = {};
  const auto reached = [&] {
    return until == ReadUntil::header ? parser.is_header_done() : parser.is_done();
  };
  for (;;) {
    if (reached()) co_return;
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (!ec) {
        if (until == ReadUntil::progress) co_return;
        continue;
      }
      if (ec != http::error::need_more) co_return;
      ec = {};
    }
    if (deadline.expired()) {
      ec = beast::error::timeout;
      co_return;
    }
    const std::size_t room = std::clamp<std::size_t>(buffer.capacity() - buffer.size(), 512, 65536);
    const std::size_t n = co_await stream.async_read_some(buffer.prepare(room), tuple_ec(ec));
    if (ec == net::error::eof) {
      if (!parser.got_some()) {
        ec = http::error::end_of_stream;
        co_return;
      }
      ec = {};
      parser.put_eof(ec);
      co_return;
    }
    if (ec) {
      if (deadline.expired()) ec = beast::error::timeout;
      co_return;
    }
    buffer.commit(n);
  }
}

// Feeds the parser what the buffer already holds, without reading. Stops when the message
// is complete or the parser needs more; ec is the parser's error, if any.
template <class Parser>
void feedBuffered(beast::flat_buffer& buffer, Parser& parser, boost::system::error_code& ec) {
  ec = {};
  while (buffer.size() > 0 && !parser.is_done()) {
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) {
      ec = {};
      return;
    }
    if (ec || used == 0) return;
  }
}

// The part of a write that needs no waiting: sends what the socket takes at once, which
// for a small answer is all of it, without a trip through the io_context. Returns the
// bytes sent; ec only for a failed socket.
template <class Buffers>
std::size_t writeAtOnce(Socket& socket, const Buffers& buffers, boost::system::error_code& ec) {
  ec = {};
  // The socket is put in non-blocking mode for the attempt: it must not wait.
  if (!socket.non_blocking()) {
    socket.non_blocking(true, ec);
    if (ec) return 0;
  }
  const std::size_t sent = socket.write_some(buffers, ec);
  if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
  return ec ? 0 : sent;
}

// Writes the buffers from byte `from` on asynchronously, within limit (a zero limit: the
// deadline as the caller set it).
template <class Buffers>
awaitable<void> writeRest(Socket& socket, const Buffers& buffers, std::size_t from, Deadline& deadline,
                          std::chrono::steady_clock::duration limit, boost::system::error_code& ec) {
  ec = {};
  const bool own = limit.count() > 0;
  if (!own && deadline.expired()) {
    ec = beast::error::timeout;
    co_return;
  }
  beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(from);
  if (own) deadline.after(limit);
  co_await net::async_write(socket, rest, tuple_ec(ec));
  if (ec && deadline.expired()) ec = beast::error::timeout;
  if (own) deadline.never();
}

}  // namespace zelko::proxy::detail
