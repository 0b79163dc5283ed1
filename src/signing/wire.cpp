// The Protocol Buffers wire format: the writer of canonical fields and a reader that
// reports malformed input with the wire decoder's customary error texts.
#include <limits>
#include <vector>

#include "signing/internal.h"

namespace signing::internal {
namespace {

Error unexpectedEof() { return Error(ErrorCode::unexpectedEof, "unexpected EOF"); }
Error invalidFieldNumber() { return Error(ErrorCode::invalidFieldNumber, "invalid field number"); }
Error varintOverflow() {
  return Error(ErrorCode::varintOverflow, "variable length integer overflow");
}
Error reservedWireType() {
  return Error(ErrorCode::reservedWireType, "cannot parse reserved wire type");
}
Error mismatchedEndGroup() {
  return Error(ErrorCode::mismatchedEndGroup, "mismatching end group marker");
}
Error parseError() { return Error(ErrorCode::parseError, "parse error"); }

void appendTag(Bytes& buffer, std::uint32_t field, WireType type) {
  appendVarint(buffer, (static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint8_t>(type));
}

}  // namespace

void appendVarint(Bytes& buffer, std::uint64_t value) {
  while (value >= 0x80) {
    buffer.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  buffer.push_back(static_cast<std::uint8_t>(value));
}

Bytes& appendBytes(Bytes& buffer, std::uint32_t field, ByteView value) {
  if (value.empty()) return buffer;
  appendTag(buffer, field, WireType::bytes);
  appendVarint(buffer, value.size());
  buffer.insert(buffer.end(), value.begin(), value.end());
  return buffer;
}

Bytes& appendString(Bytes& buffer, std::uint32_t field, std::string_view value) {
  return appendBytes(buffer, field,
                     ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

Bytes& appendUint64(Bytes& buffer, std::uint32_t field, std::uint64_t value) {
  if (value == 0) return buffer;
  appendTag(buffer, field, WireType::varint);
  appendVarint(buffer, value);
  return buffer;
}

Bytes& appendInt64(Bytes& buffer, std::uint32_t field, std::int64_t value) {
  // Two's complement: a negative value takes ten bytes.
  return appendUint64(buffer, field, static_cast<std::uint64_t>(value));
}

Result<std::uint64_t> WireReader::readVarint() {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (pos_ + i >= data_.size()) return std::unexpected(unexpectedEof());
    const std::uint8_t b = data_[pos_ + i];
    if (i == 9) {
      // The tenth byte holds only the top bit of a 64-bit value.
      if (b > 1) return std::unexpected(varintOverflow());
      value |= static_cast<std::uint64_t>(b) << 63;
      pos_ += 10;
      return value;
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      pos_ += i + 1;
      return value;
    }
  }
  return std::unexpected(varintOverflow());  // not reached
}

Result<WireField> WireReader::readTag() {
  auto tag = readVarint();
  if (!tag) return std::unexpected(tag.error());
  const std::uint64_t number = *tag >> 3;
  if (number == 0 || number > kMaxFieldNumber) return std::unexpected(invalidFieldNumber());
  WireField field;
  field.number = static_cast<std::uint32_t>(number);
  field.type = static_cast<WireType>(*tag & 7);
  return field;
}

Status WireReader::skip(std::size_t count) {
  if (data_.size() - pos_ < count) return std::unexpected(unexpectedEof());
  pos_ += count;
  return {};
}

// Skips the rest of a group whose start tag has just been read, including every group
// nested in it. The open groups are kept on an explicit stack, so hostile nesting costs
// heap memory bounded by kMaxGroupDepth, never call stack.
Status WireReader::skipGroup(std::uint32_t number) {
  std::vector<std::uint32_t> open{number};
  for (;;) {
    auto tag = readTag();
    if (!tag) return std::unexpected(tag.error());
    switch (tag->type) {
      case WireType::varint: {
        auto v = readVarint();
        if (!v) return std::unexpected(v.error());
        break;
      }
      case WireType::fixed64: {
        auto s = skip(8);
        if (!s) return s;
        break;
      }
      case WireType::bytes: {
        auto length = readVarint();
        if (!length) return std::unexpected(length.error());
        if (*length > data_.size() - pos_) return std::unexpected(unexpectedEof());
        pos_ += static_cast<std::size_t>(*length);
        break;
      }
      case WireType::startGroup:
        if (open.size() >= kMaxGroupDepth) return std::unexpected(parseError());
        open.push_back(tag->number);
        break;
      case WireType::endGroup:
        if (tag->number != open.back()) return std::unexpected(mismatchedEndGroup());
        open.pop_back();
        if (open.empty()) return {};
        break;
      case WireType::fixed32: {
        auto s = skip(4);
        if (!s) return s;
        break;
      }
      default:
        return std::unexpected(reservedWireType());
    }
  }
}

Result<WireField> WireReader::next() {
  auto field = readTag();
  if (!field) return field;
  switch (field->type) {
    case WireType::varint: {
      auto v = readVarint();
      if (!v) return std::unexpected(v.error());
      field->varint = *v;
      return field;
    }
    case WireType::fixed64: {
      auto s = skip(8);
      if (!s) return std::unexpected(s.error());
      return field;
    }
    case WireType::bytes: {
      auto length = readVarint();
      if (!length) return std::unexpected(length.error());
      if (*length > data_.size() - pos_) return std::unexpected(unexpectedEof());
      field->bytes = data_.subspan(pos_, static_cast<std::size_t>(*length));
      pos_ += static_cast<std::size_t>(*length);
      return field;
    }
    case WireType::startGroup: {
      auto s = skipGroup(field->number);
      if (!s) return std::unexpected(s.error());
      return field;
    }
    case WireType::endGroup:
      return std::unexpected(mismatchedEndGroup());
    case WireType::fixed32: {
      auto s = skip(4);
      if (!s) return std::unexpected(s.error());
      return field;
    }
    default:
      return std::unexpected(reservedWireType());
  }
}

}  // namespace signing::internal
