#pragma once
// JSON bodies exchanged with the gateway. Decoding errors never quote the body: it can
// hold tokens.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace zelko::net {

// The first JSON value of the text; anything after it is ignored, as a stream decoder
// would. Errors have ErrorKind::parse; a document nested deeper than kMaxJsonDepth
// (common/bounded_json.h) is refused before it is built.
Result<nlohmann::json> decodeFirstJSONValue(std::string_view text);
// The whole text as one JSON document (white space around it allowed).
Result<nlohmann::json> decodeJSONDocument(std::string_view text);

// Readers for records that a peer sends. The value must be an object, or null for an
// empty record; a missing key or a null member leaves the field as it was; a member of
// another type is an error that names the key and the expected type.
Status expectObject(const nlohmann::json& value, std::string_view record);
Status readString(const nlohmann::json& object, std::string_view key, std::string& out);
Status readInt(const nlohmann::json& object, std::string_view key, std::int64_t& out);
Status readBool(const nlohmann::json& object, std::string_view key, bool& out);

}  // namespace zelko::net
