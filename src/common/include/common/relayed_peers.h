#pragma once
// Connections that this process opens to one of its own loopback services on behalf of
// someone outside: the tunnel bridge joins each remote client of the registry to the
// model bridge through a loopback connection, which the model bridge would otherwise
// take for a local client. The bridge marks each such connection by its local endpoint
// ("127.0.0.1", port) for as long as it is open, before any byte passes through it; the
// service looks its peer up when it must tell local from remote.
#include <string>
#include <string_view>

namespace zelko {

// Marks the endpoint while it lives. Empty (marks nothing) when default-made.
class RelayedPeerMark {
 public:
  RelayedPeerMark() = default;
  RelayedPeerMark(std::string address, unsigned short port);
  ~RelayedPeerMark();
  RelayedPeerMark(RelayedPeerMark&& other) noexcept;
  RelayedPeerMark& operator=(RelayedPeerMark&& other) noexcept;
  RelayedPeerMark(const RelayedPeerMark&) = delete;
  RelayedPeerMark& operator=(const RelayedPeerMark&) = delete;

 private:
  void release();
  std::string key_;
};

// Whether a connection from address:port was opened for a relayed client.
bool isRelayedPeer(std::string_view address, unsigned short port);

}  // namespace zelko
