// Text helpers: the blank test of required fields and the quoting of texts in errors.
#include <array>
#include <cstdint>

#include "signing/internal.h"

namespace signing::internal {
namespace {

struct Rune {
  std::int32_t value;  // -1 for a byte that does not start a well-formed sequence
  std::size_t width;
};

// Decodes one UTF-8 sequence at pos. Overlong forms, surrogates and values above
// U+10FFFF are not well-formed; such a byte decodes as -1 with width 1.
Rune decodeRune(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[pos + i]); };
  const std::size_t left = s.size() - pos;
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const auto cont = [&](std::size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {-1, 1};
    return {((b0 & 0x1F) << 6) | (byte(1) & 0x3F), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {-1, 1};
    const std::int32_t r = ((b0 & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
    return {r, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {-1, 1};
    const std::int32_t r = ((b0 & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                           ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return {-1, 1};
    return {r, 4};
  }
  return {-1, 1};
}

// The Unicode White_Space property.
bool isWhiteSpace(std::int32_t r) {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Characters printed as escapes rather than as themselves: controls, separators other
// than the ASCII space, format characters, private use and noncharacters.
bool isInvisible(std::int32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0)) return true;
  if (isWhiteSpace(r) && r != 0x20) return true;
  static constexpr std::array<std::pair<std::int32_t, std::int32_t>, 18> ranges{{
      {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
      {0x070F, 0x070F}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E},
      {0x2060, 0x206F}, {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
      {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
  }};
  for (const auto& [lo, hi] : ranges) {
    if (r >= lo && r <= hi) return true;
  }
  return (r & 0xFFFE) == 0xFFFE;  // U+xxFFFE and U+xxFFFF in every plane
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

}  // namespace

bool isBlank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (r.value < 0 || !isWhiteSpace(r.value)) return false;
    pos += r.width;
  }
  return true;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = decodeRune(text, pos);
    if (r.value < 0) {
      out += "\\x";
      appendHex(out, static_cast<std::uint8_t>(text[pos]), 2);
      pos += 1;
      continue;
    }
    switch (r.value) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r.value < 0x20 || r.value == 0x7F) {
          out += "\\x";
          appendHex(out, static_cast<std::uint32_t>(r.value), 2);
        } else if (isInvisible(r.value)) {
          out += r.value < 0x10000 ? "\\u" : "\\U";
          appendHex(out, static_cast<std::uint32_t>(r.value), r.value < 0x10000 ? 4 : 8);
        } else {
          out.append(text.substr(pos, r.width));
        }
    }
    pos += r.width;
  }
  out += '"';
  return out;
}

}  // namespace signing::internal
