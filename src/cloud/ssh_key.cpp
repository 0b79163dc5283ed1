#include "cloud/ssh_key.h"

#include <cstdlib>

namespace zelko::cloud {

Result<HostKey> hostKeyOf(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr) {
    return fail("could not encode the host key");
  }
  HostKey out;
  out.base64 = b64;
  ssh_string_free_char(b64);
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  if (type == nullptr) return fail("host key of an unknown type");
  out.type = type;
  return out;
}

}  // namespace zelko::cloud
