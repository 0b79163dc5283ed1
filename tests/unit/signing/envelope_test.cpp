#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "signing/internal.h"
#include "signing/signing.h"
#include "test_util.h"

namespace signing {
namespace {

using internal::appendBytes;
using internal::appendString;
using internal::appendUint64;
using internal::appendVarint;
using testing::bytesOf;
using testing::concat;
using testing::hex;
using testing::unhex;

Bytes textField(std::uint32_t number, std::string_view text) {
  Bytes out;
  return appendString(out, number, text);
}

Bytes varintField(std::uint32_t number, std::uint64_t value) {
  Bytes out;
  return appendUint64(out, number, value);
}

Bytes tag(std::uint32_t number, int wire_type) {
  Bytes out;
  appendVarint(out, (static_cast<std::uint64_t>(number) << 3) | static_cast<unsigned>(wire_type));
  return out;
}

MessageEnvelope exampleMessage() {
  MessageEnvelope m;
  m.domain = "d";
  m.purpose = "p";
  m.chain_id = "c";
  m.nonce = "n";
  m.issued_at = 300;
  m.expires_at = 360;
  m.payload = {0x01, 0x02};
  return m;
}

RelayEnvelope exampleRelay() {
  RelayEnvelope r;
  r.request_id = "req-1";
  r.user_subject = "user-42";
  r.device_id = "device-7";
  r.extra = "{\"note\":\"kept\"}";
  r.target_type = "cli_supervisor";
  r.target_id = "pairing-abc";
  r.capability = "supervisor.session.input";
  r.sequence = 7;
  r.lease_epoch = 3;
  r.issued_at = 1'700'000'000;
  r.expires_at = 1'700'000'060;
  r.payload_digest = "sha256:" + std::string(64, 'a');
  return r;
}

// The minimal valid message envelope body, to which tests add or remove fields.
Bytes messageBody() { return *MarshalMessageEnvelope(exampleMessage()); }

// ---------------------------------------------------------------------------------------
// Message envelope encoding

TEST(MessageEnvelopeMarshal, WorkedExampleIsFortyCanonicalBytes) {
  auto bytes = MarshalMessageEnvelope(exampleMessage());
  ASSERT_TRUE(bytes) << bytes.error().message();
  const Bytes expected = concat({unhex("0a10"), bytesOf("zelko.message.v1"),
                                 unhex("120164 1a0170 220163 2a016e 30ac02 38e802 42020102")});
  EXPECT_EQ(bytes->size(), 40u);
  EXPECT_EQ(hex(*bytes), hex(expected));
}

TEST(MessageEnvelopeMarshal, EmptyAndDefaultSchemaEncodeIdentically) {
  MessageEnvelope with_default = exampleMessage();
  with_default.schema = "zelko.message.v1";
  EXPECT_EQ(*MarshalMessageEnvelope(with_default), *MarshalMessageEnvelope(exampleMessage()));
}

TEST(MessageEnvelopeMarshal, OmitsEmptyPayloadAndUsesMultiByteLengths) {
  MessageEnvelope m = exampleMessage();
  m.payload.clear();
  auto short_form = MarshalMessageEnvelope(m);
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->size(), 36u);  // the worked example without "42 02 01 02"

  m.payload.assign(300, 0xAB);
  auto long_form = MarshalMessageEnvelope(m);
  ASSERT_TRUE(long_form);
  // Field 8, then the length 300 as the varint AC 02.
  EXPECT_EQ(hex(ByteView(*long_form).subspan(36, 3)), "42ac02");
  EXPECT_EQ(long_form->size(), 36u + 3u + 300u);
}

TEST(MessageEnvelopeMarshal, RulesInOrder) {
  struct Case {
    const char* name;
    void (*edit)(MessageEnvelope&);
    const char* error;  // nullptr: encodes
    ErrorCode code = ErrorCode::internal;
  };
  const char* required = "domain, purpose, chain_id, and nonce are required";
  const char* times = "valid issued_at and expires_at are required";
  const Case cases[] = {
      {"other schema", [](MessageEnvelope& m) { m.schema = "zelko.message.v2"; },
       "unsupported message schema \"zelko.message.v2\"", ErrorCode::unsupportedSchema},
      {"schema quoted with escapes",
       [](MessageEnvelope& m) { m.schema = "a\"b\\c\nd\x01\xff"; },
       "unsupported message schema \"a\\\"b\\\\c\\nd\\x01\\xff\"", ErrorCode::unsupportedSchema},
      {"schema differs only in case", [](MessageEnvelope& m) { m.schema = "Zelko.message.v1"; },
       "unsupported message schema \"Zelko.message.v1\"", ErrorCode::unsupportedSchema},
      {"schema checked before blanks",
       [](MessageEnvelope& m) { m.schema = "x"; m.domain = ""; m.issued_at = 0; },
       "unsupported message schema \"x\"", ErrorCode::unsupportedSchema},
      {"domain single space", [](MessageEnvelope& m) { m.domain = " "; }, required,
       ErrorCode::missingField},
      {"purpose empty", [](MessageEnvelope& m) { m.purpose = ""; }, required,
       ErrorCode::missingField},
      {"chain_id tabs and newlines", [](MessageEnvelope& m) { m.chain_id = "\t\r\n\v\f"; },
       required, ErrorCode::missingField},
      {"nonce no-break space", [](MessageEnvelope& m) { m.nonce = "\u00a0"; }, required,
       ErrorCode::missingField},
      {"nonce ideographic space and line separator",
       [](MessageEnvelope& m) { m.nonce = "\u3000\u2028\u0085"; }, required,
       ErrorCode::missingField},
      {"blank checked before times",
       [](MessageEnvelope& m) { m.domain = " "; m.issued_at = 0; }, required,
       ErrorCode::missingField},
      {"issued_at zero", [](MessageEnvelope& m) { m.issued_at = 0; }, times,
       ErrorCode::invalidValidityTimes},
      {"issued_at negative", [](MessageEnvelope& m) { m.issued_at = -5; }, times,
       ErrorCode::invalidValidityTimes},
      {"expires_at equal", [](MessageEnvelope& m) { m.expires_at = m.issued_at; }, times,
       ErrorCode::invalidValidityTimes},
      {"expires_at earlier", [](MessageEnvelope& m) { m.expires_at = m.issued_at - 1; }, times,
       ErrorCode::invalidValidityTimes},
      // Present means: one character that is not white space; texts are kept untrimmed.
      {"padded texts", [](MessageEnvelope& m) { m.domain = "  d  "; }, nullptr},
      {"zero-width space is not white space", [](MessageEnvelope& m) { m.nonce = "\u200b"; },
       nullptr},
      {"bytes that are not UTF-8 are content", [](MessageEnvelope& m) { m.nonce = "\xc2"; },
       nullptr},
      {"overlong space is content", [](MessageEnvelope& m) { m.nonce = "\xc0\xa0"; }, nullptr},
      {"largest times", [](MessageEnvelope& m) {
         m.issued_at = std::numeric_limits<std::int64_t>::max() - 1;
         m.expires_at = std::numeric_limits<std::int64_t>::max();
       }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageEnvelope m = exampleMessage();
    c.edit(m);
    auto bytes = MarshalMessageEnvelope(m);
    if (c.error == nullptr) {
      ASSERT_TRUE(bytes) << bytes.error().message();
      auto back = ParseMessageEnvelope(*bytes);
      ASSERT_TRUE(back) << back.error().message();
      m.schema = "zelko.message.v1";
      EXPECT_EQ(*back, m);
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message(), c.error);
      EXPECT_EQ(bytes.error().code(), c.code);
    }
  }
}

TEST(MessageEnvelopeRoundTrip, DecodesToTheSameValues) {
  std::vector<MessageEnvelope> envelopes;
  envelopes.push_back(exampleMessage());
  MessageEnvelope unicode = exampleMessage();
  unicode.schema = "zelko.message.v1";
  unicode.domain = "zelko.controller";
  unicode.purpose = "relay-request";
  unicode.chain_id = "zelko-тест-1 ✓";
  unicode.nonce = std::string("nul\0inside", 10);
  unicode.issued_at = 1;
  unicode.expires_at = std::numeric_limits<std::int64_t>::max();
  unicode.payload.assign(70000, 0);
  for (std::size_t i = 0; i < unicode.payload.size(); ++i) {
    unicode.payload[i] = static_cast<std::uint8_t>(i * 31);
  }
  envelopes.push_back(unicode);
  MessageEnvelope long_texts = exampleMessage();
  long_texts.domain.assign(200, 'x');
  long_texts.nonce.assign(16384, 'n');
  long_texts.payload.clear();
  envelopes.push_back(long_texts);

  for (const MessageEnvelope& original : envelopes) {
    auto bytes = MarshalMessageEnvelope(original);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto back = ParseMessageEnvelope(*bytes);
    ASSERT_TRUE(back) << back.error().message();
    MessageEnvelope expected = original;
    expected.schema = "zelko.message.v1";
    EXPECT_EQ(*back, expected);
    EXPECT_EQ(*MarshalMessageEnvelope(*back), *bytes);
  }
}

// ---------------------------------------------------------------------------------------
// Message envelope decoding

TEST(MessageEnvelopeParse, AcceptsWhatTheEncoderRefusesButNotIncompleteEnvelopes) {
  const std::string incomplete = "signed message envelope is incomplete";
  const Bytes schema = textField(1, "zelko.message.v1");
  const Bytes rest = concat({textField(2, "d"), textField(3, "p"), textField(4, "c"),
                             textField(5, "n")});
  struct Case {
    const char* name;
    Bytes input;
    bool ok;
  };
  const Case cases[] = {
      {"empty input", {}, false},
      {"no schema field", rest, false},
      {"other schema", concat({textField(1, "zelko.message.v2"), rest}), false},
      {"schema with trailing space", concat({textField(1, "zelko.message.v1 "), rest}), false},
      {"no nonce",
       concat({schema, textField(2, "d"), textField(3, "p"), textField(4, "c")}), false},
      {"single-space domain is accepted",
       concat({schema, textField(2, " "), textField(3, "p"), textField(4, "c"),
               textField(5, "n")}),
       true},
      {"no validity times is accepted", concat({schema, rest}), true},
      {"fields out of order", concat({rest, schema}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ParseMessageEnvelope(c.input);
    if (c.ok) {
      EXPECT_TRUE(m) << m.error().message();
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message(), incomplete);
      EXPECT_EQ(m.error().code(), ErrorCode::incompleteEnvelope);
    }
  }
}

TEST(MessageEnvelopeParse, SkipsUnknownFieldsAndWrongWireTypes) {
  const Bytes body = messageBody();
  struct Case {
    const char* name;
    Bytes extra;
  };
  const Case cases[] = {
      {"unknown varint", varintField(20, 99)},
      {"unknown fixed64", concat({tag(20, 1), Bytes(8, 0xEE)})},
      {"unknown bytes", textField(20, "ignored")},
      {"unknown group", concat({tag(20, 3), varintField(1, 5), textField(2, "x"), tag(20, 4)})},
      {"unknown fixed32", concat({tag(20, 5), Bytes(4, 0xEE)})},
      {"issued_at as bytes", textField(6, "xx")},
      {"expires_at as fixed64", concat({tag(7, 1), Bytes(8, 0xFF)})},
      {"domain as varint", varintField(2, 1)},
      {"payload as fixed32", concat({tag(8, 5), Bytes(4, 0)})},
      {"schema as group", concat({tag(1, 3), tag(1, 4)})},
      {"largest field number", varintField(internal::kMaxFieldNumber, 1)},
  };
  const MessageEnvelope expected = [] {
    MessageEnvelope m = exampleMessage();
    m.schema = "zelko.message.v1";
    return m;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool before : {true, false}) {
      auto m = ParseMessageEnvelope(before ? concat({c.extra, body}) : concat({body, c.extra}));
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_EQ(*m, expected);
    }
  }
}

TEST(MessageEnvelopeParse, RepeatedFieldKeepsItsLastValue) {
  const Bytes input = concat({messageBody(), textField(2, "second"), varintField(6, 301),
                              textField(8, "zz"), textField(2, "third")});
  auto m = ParseMessageEnvelope(input);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->domain, "third");
  EXPECT_EQ(m->issued_at, 301);
  EXPECT_EQ(m->payload, bytesOf("zz"));
}

TEST(MessageEnvelopeParse, ReadsTenByteVarintsAsSignedValues) {
  Bytes input = messageBody();
  appendUint64(input, 6, static_cast<std::uint64_t>(std::int64_t{-1000}));
  appendUint64(input, 7, std::numeric_limits<std::uint64_t>::max());
  auto m = ParseMessageEnvelope(input);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->issued_at, -1000);
  EXPECT_EQ(m->expires_at, -1);
}

// The wire errors are shared by both decoders; each case runs through both.
TEST(EnvelopeParse, MalformedInputGivesTheWireError) {
  struct Case {
    const char* name;
    Bytes input;
    const char* error;
    ErrorCode code;
  };
  const char* eof = "unexpected EOF";
  const Case cases[] = {
      {"length past the end", concat({tag(2, 2), unhex("05"), bytesOf("abc")}), eof,
       ErrorCode::unexpectedEof},
      {"huge length", concat({tag(8, 2), unhex("ffffffffffffffff7f")}), eof,
       ErrorCode::unexpectedEof},
      {"tag without value", tag(6, 0), eof, ErrorCode::unexpectedEof},
      {"varint cut short", unhex("30ac"), eof, ErrorCode::unexpectedEof},
      {"tag cut short", unhex("80"), eof, ErrorCode::unexpectedEof},
      {"fixed64 cut short", concat({tag(20, 1), Bytes(7, 0)}), eof, ErrorCode::unexpectedEof},
      {"fixed32 cut short", concat({tag(20, 5), Bytes(3, 0)}), eof, ErrorCode::unexpectedEof},
      {"group never closed", concat({tag(20, 3), varintField(1, 1)}), eof,
       ErrorCode::unexpectedEof},
      {"field number zero", unhex("0000"), "invalid field number",
       ErrorCode::invalidFieldNumber},
      {"field number zero with reserved type", unhex("07"), "invalid field number",
       ErrorCode::invalidFieldNumber},
      {"field number above the largest", concat({tag(internal::kMaxFieldNumber + 1, 0), unhex("01")}),
       "invalid field number", ErrorCode::invalidFieldNumber},
      {"eleven-byte varint", concat({tag(6, 0), unhex("ffffffffffffffffff7f")}),
       "variable length integer overflow", ErrorCode::varintOverflow},
      {"tenth byte above one", concat({tag(6, 0), unhex("80808080808080808002")}),
       "variable length integer overflow", ErrorCode::varintOverflow},
      {"overlong tag", unhex("ffffffffffffffffffff01"), "variable length integer overflow",
       ErrorCode::varintOverflow},
      {"wire type 6", unhex("0e"), "cannot parse reserved wire type",
       ErrorCode::reservedWireType},
      {"wire type 7 inside a group", concat({tag(20, 3), unhex("0f")}),
       "cannot parse reserved wire type", ErrorCode::reservedWireType},
      {"end group without start", tag(20, 4), "mismatching end group marker",
       ErrorCode::mismatchedEndGroup},
      {"end group of another number", concat({tag(20, 3), tag(21, 4)}),
       "mismatching end group marker", ErrorCode::mismatchedEndGroup},
      {"inner group closed by the outer number",
       concat({tag(20, 3), tag(21, 3), tag(20, 4), tag(21, 4)}), "mismatching end group marker",
       ErrorCode::mismatchedEndGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Malformed input after a complete envelope still fails: the whole input is read.
    for (const Bytes& input : {c.input, concat({messageBody(), c.input})}) {
      auto m = ParseMessageEnvelope(input);
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message(), c.error);
      EXPECT_EQ(m.error().code(), c.code);
      auto r = ParseRelayEnvelope(input);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(EnvelopeParse, TenthVarintByteOfOneIsAccepted) {
  Bytes input = messageBody();
  const Bytes max_varint = concat({tag(7, 0), unhex("ffffffffffffffffff01")});
  input.insert(input.end(), max_varint.begin(), max_varint.end());
  auto m = ParseMessageEnvelope(input);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->expires_at, -1);
}

Bytes nestedGroups(std::size_t depth) {
  Bytes out;
  for (std::size_t i = 0; i < depth; ++i) {
    const Bytes t = tag(20, 3);
    out.insert(out.end(), t.begin(), t.end());
  }
  for (std::size_t i = 0; i < depth; ++i) {
    const Bytes t = tag(20, 4);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

TEST(EnvelopeParse, GroupsNestUpToTheLimit) {
  const std::size_t limit = internal::kMaxGroupDepth;
  ASSERT_EQ(limit, 10000u);

  auto at_limit = ParseMessageEnvelope(concat({messageBody(), nestedGroups(limit)}));
  EXPECT_TRUE(at_limit) << at_limit.error().message();
  auto relay_at_limit =
      ParseRelayEnvelope(concat({nestedGroups(limit), *MarshalRelayEnvelope(exampleRelay())}));
  EXPECT_TRUE(relay_at_limit) << relay_at_limit.error().message();

  for (std::size_t depth : {limit + 1, std::size_t{1'000'000}}) {
    SCOPED_TRACE(depth);
    auto m = ParseMessageEnvelope(concat({messageBody(), nestedGroups(depth)}));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "parse error");
    EXPECT_EQ(m.error().code(), ErrorCode::parseError);
  }
  // Deep but sequential groups are not nesting.
  Bytes flat;
  for (int i = 0; i < 20000; ++i) {
    const Bytes g = nestedGroups(1);
    flat.insert(flat.end(), g.begin(), g.end());
  }
  EXPECT_TRUE(ParseMessageEnvelope(concat({flat, messageBody()})));
}

// ---------------------------------------------------------------------------------------
// Relay envelopes

TEST(RelayEnvelopeMarshal, CanonicalBytes) {
  RelayEnvelope r;
  r.request_id = "r";
  r.user_subject = "u";
  r.device_id = "d";
  r.extra = "e";
  r.target_type = "cli_supervisor";
  r.target_id = "t";
  r.capability = "c";
  r.sequence = 1;
  r.lease_epoch = 2;
  r.issued_at = 300;
  r.expires_at = 360;
  r.payload_digest = "h";
  auto bytes = MarshalRelayEnvelope(r);
  ASSERT_TRUE(bytes) << bytes.error().message();
  const Bytes expected =
      concat({unhex("0a22"), bytesOf("zelko.controller.relay-envelope.v1"),
              unhex("120172 1a0175 220164 2a0165 320e"), bytesOf("cli_supervisor"),
              unhex("3a0174 420163 4801 5002 58ac02 60e802 6a0168")});
  EXPECT_EQ(hex(*bytes), hex(expected));

  // Empty extra and zero lease epoch are left out.
  r.extra.clear();
  r.lease_epoch = 0;
  auto shorter = MarshalRelayEnvelope(r);
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->size(), bytes->size() - 5);
  r.schema = "zelko.controller.relay-envelope.v1";
  EXPECT_EQ(*MarshalRelayEnvelope(r), *shorter);
}

TEST(RelayEnvelopeRoundTrip, DecodesToTheSameValues) {
  RelayEnvelope plain = exampleRelay();
  RelayEnvelope extremes = exampleRelay();
  extremes.schema = "zelko.controller.relay-envelope.v1";
  extremes.target_type = "dve_expert_advisor";
  extremes.extra.clear();
  extremes.sequence = std::numeric_limits<std::uint64_t>::max();
  extremes.lease_epoch = 0;
  extremes.issued_at = 1;
  extremes.expires_at = std::numeric_limits<std::int64_t>::max();
  extremes.request_id = " padded\t";
  extremes.capability = "émoji 🚀";
  for (const RelayEnvelope& original : {plain, extremes}) {
    auto bytes = MarshalRelayEnvelope(original);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto back = ParseRelayEnvelope(*bytes);
    ASSERT_TRUE(back) << back.error().message();
    RelayEnvelope expected = original;
    expected.schema = "zelko.controller.relay-envelope.v1";
    EXPECT_EQ(*back, expected);
  }
}

TEST(RelayEnvelopeNormalize, RulesInOrder) {
  const char* ids = "request_id, user_subject, and device_id are required";
  const char* target = "target_type must be dve_expert_advisor or cli_supervisor";
  const char* target_fields = "target_id and capability are required";
  const char* sequence = "sequence must be a positive monotonic counter";
  const char* times = "valid issued_at and expires_at are required";
  const char* digest = "payload_digest is required";
  struct Case {
    const char* name;
    void (*edit)(RelayEnvelope&);
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {"other schema", [](RelayEnvelope& r) { r.schema = "zelko.message.v1"; },
       "unsupported relay envelope schema"},
      {"schema with space", [](RelayEnvelope& r) { r.schema = " zelko.controller.relay-envelope.v1"; },
       "unsupported relay envelope schema"},
      {"schema before everything", [](RelayEnvelope& r) { r = RelayEnvelope{}; r.schema = "x"; },
       "unsupported relay envelope schema"},
      {"request_id blank", [](RelayEnvelope& r) { r.request_id = " \t"; }, ids},
      {"user_subject empty", [](RelayEnvelope& r) { r.user_subject.clear(); }, ids},
      {"device_id em space", [](RelayEnvelope& r) { r.device_id = "\u2003"; }, ids},
      {"ids before target type", [](RelayEnvelope& r) { r.device_id = ""; r.target_type = ""; },
       ids},
      {"target type in capitals", [](RelayEnvelope& r) { r.target_type = "CLI_SUPERVISOR"; },
       target},
      {"target type with leading space", [](RelayEnvelope& r) { r.target_type = " cli_supervisor"; },
       target},
      {"target type empty", [](RelayEnvelope& r) { r.target_type.clear(); }, target},
      {"target type before target id",
       [](RelayEnvelope& r) { r.target_type = "host"; r.target_id.clear(); }, target},
      {"target id blank", [](RelayEnvelope& r) { r.target_id = "\n"; }, target_fields},
      {"capability empty", [](RelayEnvelope& r) { r.capability.clear(); }, target_fields},
      {"capability before sequence",
       [](RelayEnvelope& r) { r.capability.clear(); r.sequence = 0; }, target_fields},
      {"sequence zero", [](RelayEnvelope& r) { r.sequence = 0; }, sequence},
      {"sequence before times", [](RelayEnvelope& r) { r.sequence = 0; r.issued_at = 0; },
       sequence},
      {"issued_at zero", [](RelayEnvelope& r) { r.issued_at = 0; }, times},
      {"issued_at negative", [](RelayEnvelope& r) { r.issued_at = -1; r.expires_at = 10; },
       times},
      {"expires_at equal", [](RelayEnvelope& r) { r.expires_at = r.issued_at; }, times},
      {"times before digest", [](RelayEnvelope& r) { r.expires_at = 0; r.payload_digest = ""; },
       times},
      {"digest blank", [](RelayEnvelope& r) { r.payload_digest = "  "; }, digest},
      {"digest empty", [](RelayEnvelope& r) { r.payload_digest.clear(); }, digest},
      {"expert advisor target", [](RelayEnvelope& r) { r.target_type = "dve_expert_advisor"; },
       nullptr},
      {"lease epoch and extra are optional",
       [](RelayEnvelope& r) { r.lease_epoch = 0; r.extra.clear(); }, nullptr},
      {"digest is not checked for form", [](RelayEnvelope& r) { r.payload_digest = "x"; },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayEnvelope r = exampleRelay();
    c.edit(r);
    auto normalized = internal::normalizeRelayEnvelope(r);
    auto bytes = MarshalRelayEnvelope(r);
    if (c.error == nullptr) {
      ASSERT_TRUE(normalized) << normalized.error().message();
      r.schema = "zelko.controller.relay-envelope.v1";
      EXPECT_EQ(*normalized, r);
      ASSERT_TRUE(bytes);
      auto back = ParseRelayEnvelope(*bytes);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(*back, r);
    } else {
      ASSERT_FALSE(normalized);
      EXPECT_EQ(normalized.error().message(), c.error);
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message(), c.error);
    }
  }
}

TEST(RelayEnvelopeParse, DecodesAndNormalises) {
  const Bytes body = *MarshalRelayEnvelope(exampleRelay());
  // Field 1 is the first field written: drop it to get an envelope without a schema.
  const std::size_t schema_size = 2 + std::string_view("zelko.controller.relay-envelope.v1").size();
  const Bytes without_schema(body.begin() + static_cast<std::ptrdiff_t>(schema_size), body.end());
  RelayEnvelope expected = exampleRelay();
  expected.schema = "zelko.controller.relay-envelope.v1";

  struct Case {
    const char* name;
    Bytes input;
    const char* error;  // nullptr: decodes to `expected`
  };
  const Case cases[] = {
      {"empty input", {}, "request_id, user_subject, and device_id are required"},
      {"without schema field", without_schema, nullptr},
      {"other schema", concat({without_schema, textField(1, "v2")}),
       "unsupported relay envelope schema"},
      {"sequence sent length-delimited is ignored", concat({body, textField(9, "x")}), nullptr},
      {"sequence sent length-delimited before the varint",
       concat({textField(9, "x"), body}), nullptr},
      {"text field sent as varint is ignored", concat({body, varintField(2, 5)}), nullptr},
      {"unknown field 20 in every wire type",
       concat({varintField(20, 1), textField(20, "z"), tag(20, 1), Bytes(8, 0), tag(20, 5),
               Bytes(4, 0), tag(20, 3), tag(20, 4), body}),
       nullptr},
      {"target type in capitals", concat({body, textField(6, "CLI_SUPERVISOR")}),
       "target_type must be dve_expert_advisor or cli_supervisor"},
      {"sequence zero sent explicitly", concat({body, tag(9, 0), unhex("00")}),
       "sequence must be a positive monotonic counter"},
      {"negative issued_at",
       concat({body, varintField(11, static_cast<std::uint64_t>(std::int64_t{-60}))}),
       "valid issued_at and expires_at are required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseRelayEnvelope(c.input);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }

  // A repeated field keeps its second value.
  auto repeated = ParseRelayEnvelope(concat({body, textField(2, "req-2"), varintField(9, 8)}));
  ASSERT_TRUE(repeated) << repeated.error().message();
  EXPECT_EQ(repeated->request_id, "req-2");
  EXPECT_EQ(repeated->sequence, 8u);
}

}  // namespace
}  // namespace signing
