#include "test_gateway/flood_answers.h"

#include <zlib.h>

#include <boost/asio/write.hpp>

#include <chrono>
#include <thread>

namespace zelko::testsupport {
namespace {

namespace asio = boost::asio;

// Deflates `zeros` zero bytes ending with a full flush: the output is byte-aligned
// and needs no earlier data, so the second segment can be repeated forever.
struct GzipZeros {
  std::string first;   // the gzip header and one segment
  std::string repeat;  // one more segment

  GzipZeros() {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    first = segment(z, zeros);
    repeat = segment(z, zeros);
    deflateEnd(&z);
  }

  static std::string segment(z_stream& z, const std::string& in) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, Z_FULL_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  }
};

bool send(asio::ip::tcp::socket& socket, const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(bytes), ec);
  return !ec;
}

}  // namespace

HttpTestServer::TakeoverHandler floodAnswer(Flood kind, int status, std::string contentType) {
  return [kind, status, contentType](asio::ip::tcp::socket& socket, const HttpTestServer::Request&,
                                      boost::beast::flat_buffer&) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Flood\r\nConnection: close\r\n";
    if (kind == Flood::headers) {
      if (!send(socket, head)) return;
      const std::string line = "X-Flood: " + std::string(1000, 'h') + "\r\n";
      while (send(socket, line)) {
      }
      return;
    }
    head += "Content-Type: " + contentType + "\r\n";
    if (kind == Flood::gzip) head += "Content-Encoding: gzip\r\n";
    // No length: the body ends when the connection does, which is never.
    if (!send(socket, head + "\r\n")) return;
    switch (kind) {
      case Flood::plain: {
        const std::string chunk(64 << 10, ' ');
        while (send(socket, chunk)) {
        }
        break;
      }
      case Flood::gzip: {
        static const GzipZeros bomb;
        if (!send(socket, bomb.first)) return;
        while (send(socket, bomb.repeat)) {
        }
        break;
      }
      case Flood::trickle:
        while (send(socket, " ")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
      case Flood::headers:
        break;
    }
  };
}

}  // namespace zelko::testsupport
