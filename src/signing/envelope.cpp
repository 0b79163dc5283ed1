// The message and relay envelopes: canonical encoding, decoding and their rules.
#include "signing/internal.h"
#include "signing/signing.h"

namespace signing {

using internal::appendBytes;
using internal::appendInt64;
using internal::appendString;
using internal::appendUint64;
using internal::isBlank;
using internal::WireReader;
using internal::WireType;

namespace {

std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error(code, std::move(message)));
}

std::string toText(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string_view textView(ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool validTimes(std::int64_t issued_at, std::int64_t expires_at) {
  return issued_at > 0 && issued_at < expires_at;
}

}  // namespace

Result<Bytes> MarshalMessageEnvelope(const MessageEnvelope& envelope) {
  const std::string_view schema = envelope.schema.empty() ? kMessageSchema : envelope.schema;
  if (schema != kMessageSchema) {
    return fail(ErrorCode::unsupportedSchema,
                "unsupported message schema " + internal::quote(envelope.schema));
  }
  if (isBlank(envelope.domain) || isBlank(envelope.purpose) || isBlank(envelope.chain_id) ||
      isBlank(envelope.nonce)) {
    return fail(ErrorCode::missingField, "domain, purpose, chain_id, and nonce are required");
  }
  if (!validTimes(envelope.issued_at, envelope.expires_at)) {
    return fail(ErrorCode::invalidValidityTimes, "valid issued_at and expires_at are required");
  }
  Bytes out;
  out.reserve(schema.size() + envelope.domain.size() + envelope.purpose.size() +
              envelope.chain_id.size() + envelope.nonce.size() + envelope.payload.size() + 48);
  appendString(out, 1, schema);
  appendString(out, 2, envelope.domain);
  appendString(out, 3, envelope.purpose);
  appendString(out, 4, envelope.chain_id);
  appendString(out, 5, envelope.nonce);
  appendInt64(out, 6, envelope.issued_at);
  appendInt64(out, 7, envelope.expires_at);
  appendBytes(out, 8, envelope.payload);
  return out;
}

Result<MessageEnvelope> ParseMessageEnvelope(ByteView data) {
  auto view = internal::parseMessageEnvelopeView(data);
  if (!view) return std::unexpected(view.error());
  MessageEnvelope envelope;
  envelope.schema = view->schema;
  envelope.domain = view->domain;
  envelope.purpose = view->purpose;
  envelope.chain_id = view->chain_id;
  envelope.nonce = view->nonce;
  envelope.issued_at = view->issued_at;
  envelope.expires_at = view->expires_at;
  envelope.payload.assign(view->payload.begin(), view->payload.end());
  return envelope;
}

namespace internal {

Result<MessageEnvelopeView> parseMessageEnvelopeView(ByteView data) {
  MessageEnvelopeView envelope;
  WireReader reader(data);
  while (!reader.done()) {
    auto field = reader.next();
    if (!field) return std::unexpected(field.error());
    if (field->type == WireType::varint) {
      switch (field->number) {
        case 6: envelope.issued_at = static_cast<std::int64_t>(field->varint); break;
        case 7: envelope.expires_at = static_cast<std::int64_t>(field->varint); break;
        default: break;
      }
    } else if (field->type == WireType::bytes) {
      switch (field->number) {
        case 1: envelope.schema = textView(field->bytes); break;
        case 2: envelope.domain = textView(field->bytes); break;
        case 3: envelope.purpose = textView(field->bytes); break;
        case 4: envelope.chain_id = textView(field->bytes); break;
        case 5: envelope.nonce = textView(field->bytes); break;
        case 8: envelope.payload = field->bytes; break;
        default: break;
      }
    }
  }
  // A received envelope must name its schema; white space counts as content here.
  if (envelope.schema != kMessageSchema || envelope.domain.empty() || envelope.purpose.empty() ||
      envelope.chain_id.empty() || envelope.nonce.empty()) {
    return fail(ErrorCode::incompleteEnvelope, "signed message envelope is incomplete");
  }
  return envelope;
}

Result<RelayEnvelope> normalizeRelayEnvelope(RelayEnvelope envelope) {
  if (envelope.schema.empty()) envelope.schema = kRelayEnvelopeSchema;
  if (envelope.schema != kRelayEnvelopeSchema) {
    return fail(ErrorCode::unsupportedSchema, "unsupported relay envelope schema");
  }
  if (isBlank(envelope.request_id) || isBlank(envelope.user_subject) ||
      isBlank(envelope.device_id)) {
    return fail(ErrorCode::missingField, "request_id, user_subject, and device_id are required");
  }
  if (envelope.target_type != kTargetDveExpertAdvisor &&
      envelope.target_type != kTargetCliSupervisor) {
    return fail(ErrorCode::invalidTargetType,
                "target_type must be dve_expert_advisor or cli_supervisor");
  }
  if (isBlank(envelope.target_id) || isBlank(envelope.capability)) {
    return fail(ErrorCode::missingField, "target_id and capability are required");
  }
  if (envelope.sequence == 0) {
    return fail(ErrorCode::invalidSequence, "sequence must be a positive monotonic counter");
  }
  if (!validTimes(envelope.issued_at, envelope.expires_at)) {
    return fail(ErrorCode::invalidValidityTimes, "valid issued_at and expires_at are required");
  }
  if (isBlank(envelope.payload_digest)) {
    return fail(ErrorCode::missingField, "payload_digest is required");
  }
  return envelope;
}

}  // namespace internal

Result<Bytes> MarshalRelayEnvelope(const RelayEnvelope& envelope) {
  auto normalized = internal::normalizeRelayEnvelope(envelope);
  if (!normalized) return std::unexpected(normalized.error());
  const RelayEnvelope& e = *normalized;
  Bytes out;
  out.reserve(e.schema.size() + e.request_id.size() + e.user_subject.size() +
              e.device_id.size() + e.extra.size() + e.target_type.size() + e.target_id.size() +
              e.capability.size() + e.payload_digest.size() + 96);
  appendString(out, 1, e.schema);
  appendString(out, 2, e.request_id);
  appendString(out, 3, e.user_subject);
  appendString(out, 4, e.device_id);
  appendString(out, 5, e.extra);
  appendString(out, 6, e.target_type);
  appendString(out, 7, e.target_id);
  appendString(out, 8, e.capability);
  appendUint64(out, 9, e.sequence);
  appendUint64(out, 10, e.lease_epoch);
  appendInt64(out, 11, e.issued_at);
  appendInt64(out, 12, e.expires_at);
  appendString(out, 13, e.payload_digest);
  return out;
}

Result<RelayEnvelope> ParseRelayEnvelope(ByteView data) {
  RelayEnvelope envelope;
  WireReader reader(data);
  while (!reader.done()) {
    auto field = reader.next();
    if (!field) return std::unexpected(field.error());
    if (field->type == WireType::varint) {
      switch (field->number) {
        case 9: envelope.sequence = field->varint; break;
        case 10: envelope.lease_epoch = field->varint; break;
        case 11: envelope.issued_at = static_cast<std::int64_t>(field->varint); break;
        case 12: envelope.expires_at = static_cast<std::int64_t>(field->varint); break;
        default: break;
      }
    } else if (field->type == WireType::bytes) {
      switch (field->number) {
        case 1: envelope.schema = toText(field->bytes); break;
        case 2: envelope.request_id = toText(field->bytes); break;
        case 3: envelope.user_subject = toText(field->bytes); break;
        case 4: envelope.device_id = toText(field->bytes); break;
        case 5: envelope.extra = toText(field->bytes); break;
        case 6: envelope.target_type = toText(field->bytes); break;
        case 7: envelope.target_id = toText(field->bytes); break;
        case 8: envelope.capability = toText(field->bytes); break;
        case 13: envelope.payload_digest = toText(field->bytes); break;
        default: break;
      }
    }
  }
  return internal::normalizeRelayEnvelope(std::move(envelope));
}

}  // namespace signing
