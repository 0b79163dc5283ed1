// A line-oriented driver of the signing library for outside cross-checks.
//
// Each input line is an operation followed by key=value words; texts and bytes travel as
// lowercase hex, integers in decimal. Each output line is "ok ..." or "err <hex message>".
//
//   marshal-message schema= domain= purpose= chain_id= nonce= issued_at= expires_at= payload=
//   parse-message <hex>
//   marshal-relay schema= request_id= ... payload_digest=
//   parse-relay <hex>
//   verify envelope= signature= public_key= address= now= domain= purpose= chain_id= nonce=
//   address public_key=
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "signing/signing.h"

namespace {

using signing::Bytes;

std::string toHex(const std::string& s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::string toHex(const Bytes& b) { return toHex(std::string(b.begin(), b.end())); }

std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

Bytes bytesFromHex(const std::string& hex) {
  const std::string s = fromHex(hex);
  return Bytes(s.begin(), s.end());
}

std::map<std::string, std::string> words(std::istringstream& in) {
  std::map<std::string, std::string> out;
  std::string word;
  while (in >> word) {
    const auto eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

std::string text(const std::map<std::string, std::string>& w, const std::string& key) {
  auto it = w.find(key);
  return it == w.end() ? std::string() : fromHex(it->second);
}

long long integer(const std::map<std::string, std::string>& w, const std::string& key) {
  auto it = w.find(key);
  return it == w.end() ? 0 : std::stoll(it->second);
}

unsigned long long unsignedInteger(const std::map<std::string, std::string>& w,
                                   const std::string& key) {
  auto it = w.find(key);
  return it == w.end() ? 0 : std::stoull(it->second);
}

std::string failure(const signing::Error& e) { return "err " + toHex(e.message()); }

std::string run(const std::string& line) {
  std::istringstream in(line);
  std::string op;
  in >> op;
  if (op == "marshal-message") {
    const auto w = words(in);
    signing::MessageEnvelope m;
    m.schema = text(w, "schema");
    m.domain = text(w, "domain");
    m.purpose = text(w, "purpose");
    m.chain_id = text(w, "chain_id");
    m.nonce = text(w, "nonce");
    m.issued_at = integer(w, "issued_at");
    m.expires_at = integer(w, "expires_at");
    const std::string payload = text(w, "payload");
    m.payload.assign(payload.begin(), payload.end());
    auto bytes = signing::MarshalMessageEnvelope(m);
    return bytes ? "ok " + toHex(*bytes) : failure(bytes.error());
  }
  if (op == "parse-message") {
    std::string hex;
    in >> hex;
    auto m = signing::ParseMessageEnvelope(bytesFromHex(hex));
    if (!m) return failure(m.error());
    return "ok schema=" + toHex(m->schema) + " domain=" + toHex(m->domain) +
           " purpose=" + toHex(m->purpose) + " chain_id=" + toHex(m->chain_id) +
           " nonce=" + toHex(m->nonce) + " issued_at=" + std::to_string(m->issued_at) +
           " expires_at=" + std::to_string(m->expires_at) + " payload=" + toHex(m->payload);
  }
  if (op == "marshal-relay") {
    const auto w = words(in);
    signing::RelayEnvelope r;
    r.schema = text(w, "schema");
    r.request_id = text(w, "request_id");
    r.user_subject = text(w, "user_subject");
    r.device_id = text(w, "device_id");
    r.extra = text(w, "extra");
    r.target_type = text(w, "target_type");
    r.target_id = text(w, "target_id");
    r.capability = text(w, "capability");
    r.sequence = unsignedInteger(w, "sequence");
    r.lease_epoch = unsignedInteger(w, "lease_epoch");
    r.issued_at = integer(w, "issued_at");
    r.expires_at = integer(w, "expires_at");
    r.payload_digest = text(w, "payload_digest");
    auto bytes = signing::MarshalRelayEnvelope(r);
    return bytes ? "ok " + toHex(*bytes) : failure(bytes.error());
  }
  if (op == "parse-relay") {
    std::string hex;
    in >> hex;
    auto r = signing::ParseRelayEnvelope(bytesFromHex(hex));
    if (!r) return failure(r.error());
    return "ok schema=" + toHex(r->schema) + " request_id=" + toHex(r->request_id) +
           " user_subject=" + toHex(r->user_subject) + " device_id=" + toHex(r->device_id) +
           " extra=" + toHex(r->extra) + " target_type=" + toHex(r->target_type) +
           " target_id=" + toHex(r->target_id) + " capability=" + toHex(r->capability) +
           " sequence=" + std::to_string(r->sequence) +
           " lease_epoch=" + std::to_string(r->lease_epoch) +
           " issued_at=" + std::to_string(r->issued_at) +
           " expires_at=" + std::to_string(r->expires_at) +
           " payload_digest=" + toHex(r->payload_digest);
  }
  if (op == "verify") {
    const auto w = words(in);
    signing::SignedMessage msg;
    msg.Envelope = bytesFromHex(w.count("envelope") ? w.at("envelope") : "");
    msg.Signature = bytesFromHex(w.count("signature") ? w.at("signature") : "");
    msg.PublicKey = bytesFromHex(w.count("public_key") ? w.at("public_key") : "");
    msg.Address = text(w, "address");
    msg.Now = std::chrono::system_clock::time_point(std::chrono::seconds(integer(w, "now")));
    auto ok = signing::VerifyMessage(msg, text(w, "domain"), text(w, "purpose"),
                                     text(w, "chain_id"), text(w, "nonce"));
    return ok ? "ok" : failure(ok.error());
  }
  if (op == "address") {
    const auto w = words(in);
    auto address = signing::Address(bytesFromHex(w.count("public_key") ? w.at("public_key") : ""),
                                    signing::kAddressPrefix);
    return address ? "ok " + *address : failure(address.error());
  }
  return "err " + toHex("unknown operation " + op);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::cout << run(line) << '\n';
  }
  return 0;
}
