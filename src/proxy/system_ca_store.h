#pragma once
// The system's CA certificates for the proxy's upstream calls, read when they are first
// needed (private to the proxy library).
#include <openssl/ssl.h>

#include <string>

namespace zelko::proxy::detail {

// Where the system's CA certificates are: the bundle file and the hashed folder, as
// SSL_CERT_FILE and SSL_CERT_DIR name them, else OpenSSL's built-in defaults.
struct CaLocations {
  std::string bundle;
  std::string folder;
};
// Read from the environment as it is now; starts nothing of the TLS library.
CaLocations systemCaLocations();

// Makes ctx trust the system's CA certificates, as SSL_CTX_set_default_verify_paths
// does, except that the certificate bundle is read and parsed at the first
// verification instead of now: a proxy that never calls an upstream over TLS never
// holds the parsed bundle (about a megabyte). The bundle and folder are where's.
// False when the store could not be set up.
bool trustSystemCAsOnFirstUse(SSL_CTX* ctx, const CaLocations& where);

}  // namespace zelko::proxy::detail
