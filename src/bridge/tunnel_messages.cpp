#include "bridge/tunnel_messages.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "net/json_body.h"

namespace zelko::bridge {
namespace {

using ordered = nlohmann::ordered_json;

// Invalid UTF-8 in an owner id or token becomes U+FFFD rather than breaking the line.
std::string compact(const ordered& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string encodeControlLine(const TunnelControlMessage& m) {
  ordered out = ordered::object();
  out["action"] = m.action;
  if (!m.devId.empty()) out["devId"] = m.devId;
  if (!m.internalIp.empty()) out["internalIp"] = m.internalIp;
  if (m.internalP2pPort != 0) out["internalP2pPort"] = m.internalP2pPort;
  if (!m.type.empty()) out["type"] = m.type;
  if (!m.message.empty()) out["message"] = m.message;
  if (!m.token.empty()) out["token"] = m.token;
  if (!m.relaySessionToken.empty()) out["relaySessionToken"] = m.relaySessionToken;
  return compact(out) + "\n";
}

std::string identifyLine(std::string_view devId, std::string_view authToken) {
  TunnelControlMessage m;
  m.action = "IDENTIFY";
  m.devId = std::string(devId);
  m.internalIp = "127.0.0.1";
  m.internalP2pPort = 1;
  m.type = "client_bridge";
  m.token = "Bearer " + std::string(authToken);
  return encodeControlLine(m);
}

std::string pingLine() {
  TunnelControlMessage m;
  m.action = "PING";
  return encodeControlLine(m);
}

std::string relayBindLine(std::string_view relaySessionToken) {
  ordered out = ordered::object();
  out["relaySessionToken"] = std::string(relaySessionToken);
  return compact(out) + "\n";
}

Result<TunnelControlMessage> decodeControlLine(std::string_view line) {
  auto value = net::decodeJSONDocument(trimSpace(line));
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return fail("control message is not a JSON object", ErrorKind::parse);
  TunnelControlMessage m;
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"action", &m.action},
                            {"devId", &m.devId},
                            {"internalIp", &m.internalIp},
                            {"type", &m.type},
                            {"message", &m.message},
                            {"token", &m.token},
                            {"relaySessionToken", &m.relaySessionToken}}) {
    if (auto st = net::readString(*value, key, *field); !st) return std::unexpected(st.error());
  }
  if (auto st = net::readInt(*value, "internalP2pPort", m.internalP2pPort); !st) return std::unexpected(st.error());
  return m;
}

std::optional<Result<std::string>> LineReader::next() {
  const char* begin = buffer_.data() + start_;
  const char* end = buffer_.data() + end_;
  const char* newline = std::find(begin, end, '\n');
  if (newline != end) {
    const std::size_t take = static_cast<std::size_t>(newline - begin) + 1;
    if (partial_.size() + take > maxLine) return Result<std::string>(fail("control line is longer than 65536 bytes", ErrorKind::parse));
    std::string line = std::move(partial_);
    partial_.clear();
    line.append(begin, take);
    start_ += take;
    return Result<std::string>(std::move(line));
  }
  // No line end in the buffer: keep what is there and make room for the next read.
  if (partial_.size() + (end_ - start_) > maxLine) {
    return Result<std::string>(fail("control line is longer than 65536 bytes", ErrorKind::parse));
  }
  partial_.append(begin, end);
  start_ = end_ = 0;
  return std::nullopt;
}

std::span<char> LineReader::space() { return std::span<char>(buffer_.data() + end_, buffer_.size() - end_); }

void LineReader::filled(std::size_t n) { end_ += std::min(n, buffer_.size() - end_); }

}  // namespace zelko::bridge
