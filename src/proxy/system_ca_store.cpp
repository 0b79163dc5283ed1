#include "system_ca_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace zelko::proxy::detail {

namespace {

// What a context needs to read its bundle later. Owned by the context (its extra
// data), so it goes with it.
struct PendingBundle {
  std::once_flag once;
  X509_LOOKUP* lookup = nullptr;  // owned by the context's store
  std::string path;
};

const char* environment(const char* name) {
#if defined(_WIN32)
  return std::getenv(name);
#else
  // As OpenSSL reads it: a set-user-ID program ignores the environment.
  return secure_getenv(name);
#endif
}

void freePending(void*, void* pending, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<PendingBundle*>(pending);
}

int pendingIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freePending);
  return index;
}

// Stands in for X509_verify_cert on every handshake of the context: the first one
// reads the bundle into the store, then each verifies as it would have.
int verifyAfterLoading(X509_STORE_CTX* verification, void* arg) {
  auto* pending = static_cast<PendingBundle*>(arg);
  std::call_once(pending->once, [pending] {
    // A missing or unreadable bundle leaves the folder's certificates, as it does
    // when read at once.
    X509_load_cert_crl_file(pending->lookup, pending->path.c_str(), X509_FILETYPE_PEM);
    ERR_clear_error();
  });
  return X509_verify_cert(verification);
}

}  // namespace

CaLocations systemCaLocations() {
  const char* bundle = environment(X509_get_default_cert_file_env());
  const char* folder = environment(X509_get_default_cert_dir_env());
  return {bundle != nullptr ? bundle : X509_get_default_cert_file(), folder != nullptr ? folder : X509_get_default_cert_dir()};
}

bool trustSystemCAsOnFirstUse(SSL_CTX* ctx, const CaLocations& where) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  const int index = pendingIndex();
  if (store == nullptr || index < 0) return false;
  // The lookups in the order the default paths add them: the bundle, the hashed
  // folder, then the folder as a store. The folders are searched only for the issuer a
  // verification needs, so adding them now reads nothing.
  X509_LOOKUP* bundle = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  X509_LOOKUP* folderStore = X509_STORE_add_lookup(store, X509_LOOKUP_store());
  if (bundle == nullptr || folder == nullptr || folderStore == nullptr) return false;
  X509_LOOKUP_add_dir(folder, where.folder.c_str(), X509_FILETYPE_PEM);
  X509_LOOKUP_add_store(folderStore, where.folder.c_str());
  ERR_clear_error();

  auto* pending = new PendingBundle;
  pending->lookup = bundle;
  pending->path = where.bundle;
  if (!SSL_CTX_set_ex_data(ctx, index, pending)) {
    delete pending;
    return false;
  }
  SSL_CTX_set_cert_verify_callback(ctx, &verifyAfterLoading, pending);
  return true;
}

}  // namespace zelko::proxy::detail
