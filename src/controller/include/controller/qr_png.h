#pragma once
#include <string>
#include <string_view>

#include "common/error.h"

#include <cstddef>

namespace zelko::controller {

// The most bytes a QR code holds at the medium error-correction level (version 40,
// byte mode). A longer text is refused before the encoder sees it.
inline constexpr std::size_t kMaxQRBytes = 2331;

// A square PNG of sizePx pixels that encodes text as a QR code with the medium
// error-correction level (about 15 % recovery) and a quiet zone of four modules. Fails
// when the text is empty, longer than kMaxQRBytes, or its code does not fit the size.
Result<std::string> renderQRPNG(std::string_view text, int sizePx);

}  // namespace zelko::controller
