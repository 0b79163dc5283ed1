#include "bridge/model_bridge_files.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/paths.h"
#include "controller/session.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace zelko::bridge {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The largest multiple of 62 that fits in a byte: bytes below it map evenly.
constexpr unsigned evenLimit = 4 * 62;

constexpr fs::perms dirMode = fs::perms::owner_all;
constexpr fs::perms secretFileMode = fs::perms::owner_read | fs::perms::owner_write;

}  // namespace

Status osRandomBytes(std::span<unsigned char> out) {
#ifdef _WIN32
  if (BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    return fail("BCryptGenRandom failed");
  }
  return {};
#else
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError("getrandom", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
#endif
}

Result<std::string> randomAlnum(std::size_t length, const RandomSource& source) {
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    unsigned char byte = 0;
    if (auto st = source(std::span<unsigned char>(&byte, 1)); !st) return fail("generate random key material", st.error());
    if (byte >= evenLimit) continue;
    out.push_back(alphabet[byte % alphabet.size()]);
  }
  return out;
}

Result<fs::path> modelBridgeConfigDir(const Env& env) {
  auto base = controller::clientConfigDir(env);
  if (!base) return fail("resolve client configuration directory", base.error());
  fs::path dir = *base / "model-bridge";
  if (auto st = createDirs(dir, dirMode); !st) return fail("create model bridge directory", st.error());
  return dir;
}

Result<std::string> ensureCPAManagementKey(const fs::path& dir, const RandomSource& source) {
  const fs::path path = dir / "cpa-management-key";
  auto stored = readFile(path, kSmallFileCap);
  if (stored) return *stored;
  if (!stored.error().is(ErrorKind::notFound)) return fail("read CPA management key", stored.error());
  auto random = randomAlnum(32, source);
  if (!random) return std::unexpected(random.error());
  std::string key = "cpa_" + *random;
  if (auto st = writeFile(path, key, secretFileMode); !st) return fail("write CPA management key", st.error());
  return key;
}

Result<std::uint16_t> reserveLoopbackPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const boost::asio::ip::tcp::endpoint any(boost::asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(any.protocol(), ec);
  if (!ec) acceptor.bind(any, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen on 127.0.0.1:0: " + ec.message(), ErrorKind::network);
  auto endpoint = acceptor.local_endpoint(ec);
  if (ec) return fail("listen on 127.0.0.1:0: " + ec.message(), ErrorKind::network);
  return endpoint.port();
}

bool loopbackPortFree(std::uint16_t port) {
  if (port == 0) return false;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(at.protocol(), ec);
#if !defined(_WIN32)
  // As the proxy binds: connections of an earlier run still closing do not hold the port.
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  return !ec;
}

}  // namespace zelko::bridge
