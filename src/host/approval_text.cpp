#include "host/approval_text.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace zelko::host {
namespace {

// The length of the well-formed UTF-8 sequence at the start of s and its code point,
// or 0 when the first byte does not start one.
std::size_t decodeOne(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Characters that draw nothing or move what follows out of sight: the format characters
// (Unicode category Cf: bidirectional controls, zero-width space and joiners, soft
// hyphen, byte order mark, invisible operators, tags…) and the line and paragraph
// separators (Zl, Zp), which a dialog breaks lines at. Ranges as of Unicode 15.
bool isInvisibleOrFormat(char32_t cp) {
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& [first, last] : ranges) {
    if (cp < first) return false;
    if (cp <= last) return true;
  }
  return false;
}

std::string hexEscape(const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

std::string visibleControlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t len = decodeOne(text, cp);
    if (len == 0) {
      out += hexEscape("\\x%02x", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (cp == '\n') out += "\\n";
    else if (cp == '\r') out += "\\r";
    else if (cp == '\t') out += "\\t";
    else if (cp < 0x20 || cp == 0x7F) out += hexEscape("\\x%02x", static_cast<unsigned>(cp));
    else if ((cp >= 0x80 && cp <= 0x9F) || isInvisibleOrFormat(cp))
      out += hexEscape(cp > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(cp));
    else out.append(text.substr(0, len));
    text.remove_prefix(len);
  }
  return out;
}

std::string shortenedDetail(std::string_view detail, std::size_t limit, std::size_t& hidden) {
  hidden = 0;
  if (detail.size() <= limit) return std::string(detail);
  std::size_t cut = limit;
  // Back up over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) --cut;
  hidden = detail.size() - cut;
  return std::string(detail.substr(0, cut)) + "…";
}

}  // namespace zelko::host
