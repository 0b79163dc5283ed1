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
#include "test_support/test_signer.h"

namespace {

using signing::Bytes;

using zelko::testing::hex;
using zelko::testing::unhex;

std::string textOfHex(const std::string& digits) {
  const Bytes bytes = unhex(digits);
  return std::string(bytes.begin(), bytes.end());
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
  return it == w.end() ? std::string() : textOfHex(it->second);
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

std::string failure(const signing::Error& e) { return "err " + hex(e.message()); }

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
    return bytes ? "ok " + hex(*bytes) : failure(bytes.error());
  }
  if (op == "parse-message") {
    std::string digits;
    in >> digits;
    auto m = signing::ParseMessageEnvelope(unhex(digits));
    if (!m) return failure(m.error());
    return "ok schema=" + hex(m->schema) + " domain=" + hex(m->domain) +
           " purpose=" + hex(m->purpose) + " chain_id=" + hex(m->chain_id) +
           " nonce=" + hex(m->nonce) + " issued_at=" + std::to_string(m->issued_at) +
           " expires_at=" + std::to_string(m->expires_at) + " payload=" + hex(m->payload);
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
    return bytes ? "ok " + hex(*bytes) : failure(bytes.error());
  }
  if (op == "parse-relay") {
    std::string digits;
    in >> digits;
    auto r = signing::ParseRelayEnvelope(unhex(digits));
    if (!r) return failure(r.error());
    return "ok schema=" + hex(r->schema) + " request_id=" + hex(r->request_id) +
           " user_subject=" + hex(r->user_subject) + " device_id=" + hex(r->device_id) +
           " extra=" + hex(r->extra) + " target_type=" + hex(r->target_type) +
           " target_id=" + hex(r->target_id) + " capability=" + hex(r->capability) +
           " sequence=" + std::to_string(r->sequence) +
           " lease_epoch=" + std::to_string(r->lease_epoch) +
           " issued_at=" + std::to_string(r->issued_at) +
           " expires_at=" + std::to_string(r->expires_at) +
           " payload_digest=" + hex(r->payload_digest);
  }
  if (op == "verify") {
    const auto w = words(in);
    signing::SignedMessage msg;
    msg.Envelope = unhex(w.count("envelope") ? w.at("envelope") : "");
    msg.Signature = unhex(w.count("signature") ? w.at("signature") : "");
    msg.PublicKey = unhex(w.count("public_key") ? w.at("public_key") : "");
    msg.Address = text(w, "address");
    msg.Now = std::chrono::system_clock::time_point(std::chrono::seconds(integer(w, "now")));
    auto ok = signing::VerifyMessage(msg, text(w, "domain"), text(w, "purpose"),
                                     text(w, "chain_id"), text(w, "nonce"));
    return ok ? "ok" : failure(ok.error());
  }
  if (op == "address") {
    const auto w = words(in);
    auto address = signing::Address(unhex(w.count("public_key") ? w.at("public_key") : ""),
                                    signing::kAddressPrefix);
    return address ? "ok " + *address : failure(address.error());
  }
  return "err " + hex("unknown operation " + op);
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
