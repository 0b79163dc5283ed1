#pragma once
// JSON from outside parsed into a document with its nesting limited before anything
// recurses. The parser itself keeps its own stack, but a document nested a hundred
// thousand levels deep overflows the thread's stack later, when it is copied, written
// out, compared or destroyed; so an array or object that opens deeper than the limit
// ends the parse with an error instead. Header-only: each user links nlohmann_json.
#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/error.h"

namespace zelko {

// Deep enough for any document we are sent (chat requests, tool schemas and gateway
// records nest a few tens of levels at most); shallow enough that a recursive walk over
// the result needs well under the smallest thread stack we run on.
inline constexpr int kMaxJsonDepth = 128;

namespace detail {

template <class BasicJson>
class DepthLimitedDom {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  DepthLimitedDom(BasicJson& out, int maxDepth, std::size_t maxMemory)
      : dom_(out, false), maxDepth_(maxDepth), maxMemory_(maxMemory) {}

  bool null() { return uses(0) && dom_.null(); }
  bool boolean(bool v) { return uses(0) && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return uses(0) && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return uses(0) && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return uses(0) && dom_.number_float(v, s); }
  bool string(string_t& v) { return uses(textCost(v)) && dom_.string(v); }
  bool binary(binary_t& v) { return uses(v.size()) && dom_.binary(v); }
  // A member costs its name and its slot besides its value.
  bool key(string_t& k) { return uses(textCost(k) + 16) && dom_.key(k); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    errorAt_ = position;
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  bool tooLarge() const { return tooLarge_; }
  std::size_t errorAt() const { return errorAt_; }

 private:
  bool deeper() {
    if (++depth_ > maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    return uses(0);
  }
  // An estimate of what the document takes in memory: a value slot each, and the heap
  // block of each text the library does not keep inline.
  static std::size_t textCost(const string_t& s) { return 32 + (s.size() > 15 ? s.size() + 1 : 0); }
  bool uses(std::size_t extra) {
    memory_ += sizeof(BasicJson) + extra;
    if (memory_ <= maxMemory_) return true;
    tooLarge_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<BasicJson> dom_;
  int maxDepth_;
  std::size_t maxMemory_;
  std::size_t memory_ = 0;
  int depth_ = 0;
  bool tooDeep_ = false;
  bool tooLarge_ = false;
  std::size_t errorAt_ = 0;
};

}  // namespace detail

// The text as one JSON document (white space around it allowed), or with firstValueOnly
// its first value, ignoring what follows. maxMemory bounds an estimate of the document's
// size in memory, which for many small values is several times the text's. Errors have
// ErrorKind::parse and never quote the text: "JSON is nested deeper than 128 levels",
// "JSON document takes more than N bytes in memory", "invalid JSON near byte N",
// "unexpected end of JSON input".
template <class BasicJson = nlohmann::json>
Result<BasicJson> parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth, bool firstValueOnly = false,
                                   std::size_t maxMemory = static_cast<std::size_t>(-1)) {
  BasicJson out;
  detail::DepthLimitedDom<BasicJson> sax(out, maxDepth, maxMemory);
  bool ok = false;
  try {
    ok = BasicJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, !firstValueOnly);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  if (ok) return out;
  if (sax.tooDeep()) return fail(fmt::format("JSON is nested deeper than {} levels", maxDepth), ErrorKind::parse);
  if (sax.tooLarge()) {
    return fail(fmt::format("JSON document takes more than {} bytes in memory", maxMemory), ErrorKind::parse);
  }
  // The position counts the characters read, the end of the input as one past the text.
  if (sax.errorAt() > text.size()) return fail("unexpected end of JSON input", ErrorKind::parse);
  return fail(fmt::format("invalid JSON near byte {}", sax.errorAt()), ErrorKind::parse);
}

// For readers that only ask whether a text holds a document of the shape they expect:
// the document, or a discarded value when the text is not JSON or nests past the limit.
template <class BasicJson = nlohmann::json>
BasicJson parseBoundedJsonOrDiscarded(std::string_view text, int maxDepth = kMaxJsonDepth) {
  auto parsed = parseBoundedJson<BasicJson>(text, maxDepth);
  return parsed ? std::move(*parsed) : BasicJson(BasicJson::value_t::discarded);
}

}  // namespace zelko
