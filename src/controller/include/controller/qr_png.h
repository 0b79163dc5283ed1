#pragma once
#include <string>
#include <string_view>

#include "common/error.h"

namespace zelko::controller {

// A square PNG of sizePx pixels that encodes text as a QR code with the medium
// error-correction level (about 15 % recovery) and a quiet zone of four modules. Fails
// when the text is empty or its code does not fit the size.
Result<std::string> renderQRPNG(std::string_view text, int sizePx);

}  // namespace zelko::controller
