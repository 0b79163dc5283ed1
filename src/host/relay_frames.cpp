#include "host/relay_frames.h"

#include <algorithm>

namespace zelko::host {
namespace {

using json = nlohmann::json;

constexpr std::string_view memberKeys[] = {"request_id", "signed_envelope", "signature",
                                           "public_key", "address",         "payload_b64"};
constexpr std::string HostRelayWire::*memberFields[] = {
    &HostRelayWire::RequestID, &HostRelayWire::SignedEnvelope, &HostRelayWire::Signature,
    &HostRelayWire::PublicKey, &HostRelayWire::Address,        &HostRelayWire::PayloadB64,
};
constexpr int memberCount = 6;
constexpr int relayMember = memberCount;  // the nested "relay"
constexpr int otherMember = -1;

int memberIndex(std::string_view key) {
  for (int i = 0; i < memberCount; ++i) {
    if (memberKeys[i] == key) return i;
  }
  return key == "relay" ? relayMember : otherMember;
}

// Reads a request frame as it is parsed, without building the document: only the
// known members of the top object and of its "relay" object are kept. The outcome is
// that of reading the parsed document: where a member occurs more than once the last
// occurrence counts; a known top member that is neither text nor null spoils the
// frame; one of the relay object that is not text is skipped.
class FrameReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // nullopt when the frame is neither an object nor null, or a top member is spoiled.
  std::optional<HostRelayWire> result() && {
    if (top_ == Top::other) return std::nullopt;
    HostRelayWire wire;
    for (int i = 0; i < memberCount; ++i) {
      if (outer_[i].kind == Kind::other) return std::nullopt;
      if (outer_[i].kind == Kind::text) wire.*memberFields[i] = std::move(outer_[i].text);
    }
    if (relayIsObject_) {
      for (int i = 0; i < memberCount; ++i) {
        if (relay_[i].kind == Kind::text) wire.*memberFields[i] = std::move(relay_[i].text);
      }
    }
    return wire;
  }

  bool null() { return value(Kind::none, nullptr); }
  bool boolean(bool) { return value(Kind::other, nullptr); }
  bool number_integer(number_integer_t) { return value(Kind::other, nullptr); }
  bool number_unsigned(number_unsigned_t) { return value(Kind::other, nullptr); }
  bool number_float(number_float_t, const string_t&) { return value(Kind::other, nullptr); }
  bool string(string_t& text) { return value(Kind::text, &text); }
  bool binary(binary_t&) { return value(Kind::other, nullptr); }

  bool start_object(std::size_t) {
    if (depth_ == 0) top_ = Top::object;
    else if (depth_ == 1 && pending_ == relayMember) enterRelay();
    else value(Kind::other, nullptr);
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    if (depth_ == 1) inRelay_ = false;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) top_ = Top::other;
    else value(Kind::other, nullptr);
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(string_t& name) {
    if (depth_ == 1 || (depth_ == 2 && inRelay_)) pending_ = memberIndex(name);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  enum class Top { unknown, object, other };
  enum class Kind { absent, none, text, other };
  struct Value {
    Kind kind = Kind::absent;
    std::string text;
  };

  // A scalar, or the start of a container (text = nullptr, kind other).
  bool value(Kind kind, string_t* text) {
    if (depth_ == 0) {
      // A top-level null is an empty frame; any other scalar is no frame.
      if (kind != Kind::none) top_ = Top::other;
      return true;
    }
    const bool outer = depth_ == 1;
    if (!(outer || (depth_ == 2 && inRelay_)) || pending_ == otherMember) return true;
    if (pending_ == relayMember) {
      // Only an object counts as the nested relay; the last "relay" decides.
      if (outer) relayIsObject_ = false;
      pending_ = otherMember;
      return true;
    }
    Value& slot = outer ? outer_[pending_] : relay_[pending_];
    slot.kind = kind;
    if (text) slot.text = *text;
    else slot.text.clear();
    pending_ = otherMember;
    return true;
  }

  void enterRelay() {
    relayIsObject_ = true;
    inRelay_ = true;
    for (auto& v : relay_) v = Value{};
    pending_ = otherMember;
  }

  Top top_ = Top::unknown;
  int depth_ = 0;
  int pending_ = otherMember;
  bool inRelay_ = false;
  bool relayIsObject_ = false;
  Value outer_[memberCount];
  Value relay_[memberCount];
};

// A JSON string as the document writer writes it: text of plain printable ASCII
// goes out as it is, anything else through the writer (escapes, U+FFFD for bytes
// that are not UTF-8).
void appendJSONString(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F && c != '"' && c != '\\';
  });
  if (!plain) {
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

std::optional<HostRelayWire> decodeRelayFrame(std::string_view message) {
  FrameReader reader;
  if (!json::sax_parse(message, &reader, json::input_format_t::json, true, false)) return std::nullopt;
  return std::move(reader).result();
}

std::string encodeRelayResponse(const HostRelayResponse& response) {
  std::string frame;
  frame.reserve(128 + response.RequestID.size() + response.Envelope.size() + response.MessageEnvelope.size() +
                response.Signature.size() + response.PublicKey.size() + response.Purpose.size() +
                response.PayloadB64.size() + response.Error.size());
  auto member = [&frame](std::string_view key, const std::string& value) {
    frame += frame.empty() ? '{' : ',';
    frame += '"';
    frame += key;
    frame += "\":";
    appendJSONString(frame, value);
  };
  auto optional = [&member](std::string_view key, const std::string& value) {
    if (!value.empty()) member(key, value);
  };
  member("request_id", response.RequestID);
  optional("envelope", response.Envelope);
  optional("message_envelope", response.MessageEnvelope);
  optional("signature", response.Signature);
  optional("public_key", response.PublicKey);
  member("purpose", response.Purpose);
  member("payload_b64", response.PayloadB64);
  optional("error", response.Error);
  frame += '}';
  return frame;
}

std::string encodeResultJSON(const json& result) { return result.dump(-1, ' ', false, json::error_handler_t::replace); }

json failureResult(const std::string& text) { return json{{"error", text}, {"ok", false}}; }

}  // namespace zelko::host
