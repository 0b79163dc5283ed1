#pragma once
// The system's CA certificates for the proxy's upstream calls, read when they are first
// needed (private to the proxy library).
#include <openssl/ssl.h>

namespace zelko::proxy::detail {

// Makes ctx trust the system's CA certificates, as SSL_CTX_set_default_verify_paths
// does, except that the certificate bundle is read and parsed at the first
// verification instead of now: a proxy that never calls an upstream over TLS never
// holds the parsed bundle (about a megabyte). Which bundle and folder are used is
// decided now, from the environment as it is now (SSL_CERT_FILE, SSL_CERT_DIR).
// False when the store could not be set up.
bool trustSystemCAsOnFirstUse(SSL_CTX* ctx);

}  // namespace zelko::proxy::detail
