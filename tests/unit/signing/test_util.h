#pragma once
// The signing tests' names for the shared signer and hex helpers, and byte joining.
#include <initializer_list>

#include "signing/signing.h"
#include "test_support/test_signer.h"

namespace signing::testing {

using zelko::testing::bytesOf;
using zelko::testing::hex;
using zelko::testing::negateS;
using zelko::testing::sha256;
using zelko::testing::TestSigner;
using zelko::testing::unhex;

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace signing::testing
