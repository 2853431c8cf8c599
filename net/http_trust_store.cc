#include "net/http_trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/http_curl_handles.h"
#include "platform/no_destructor.h"

namespace kiv::net {

namespace {

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// The system CA bundle plus an extra CA file, loaded once per process and extra file: parsing
// the bundle for every transfer costs tens of milliseconds. Null when a file does not load.
// Never destroyed: a transfer may still be running while the process ends.
X509_STORE* trustStore(const std::string& extraCaFile) {
  struct Stores {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<X509_STORE, StoreDeleter>> byExtraFile;
  };
  static platform::NoDestructor<Stores> stores;
  std::lock_guard lock(stores->mutex);
  auto& store = stores->byExtraFile[extraCaFile];
  if (!store) {
    std::unique_ptr<X509_STORE, StoreDeleter> loaded(X509_STORE_new());
    char* systemBundle = nullptr;
    std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init());
    if (probe) curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &systemBundle);
    bool ok = loaded != nullptr;
    if (ok && systemBundle) ok = X509_STORE_load_file(loaded.get(), systemBundle) == 1;
    if (ok && !systemBundle) ok = X509_STORE_set_default_paths(loaded.get()) == 1;
    if (ok && !extraCaFile.empty())
      ok = X509_STORE_load_file(loaded.get(), extraCaFile.c_str()) == 1;
    ERR_clear_error();
    if (!ok) return nullptr;  // tried again by the next transfer
    store = std::move(loaded);
  }
  return store.get();
}

}  // namespace

CURLcode prepareTlsContext(CURL* easy, void* sslContext, void* peer) noexcept {
  try {
    const TlsPeer& expected = *static_cast<const TlsPeer*>(peer);
    // The proxy's answer to CONNECT comes only once its own TLS is up.
    long tunnelAnswer = 0;
    if (!expected.proxyHost.empty() &&
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelAnswer) != CURLE_OK)
      return CURLE_PEER_FAILED_VERIFICATION;
    const bool toProxy = !expected.proxyHost.empty() && tunnelAnswer == 0;
    SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
    // The shared store instead of one parsed for this connection alone.
    X509_STORE* store = trustStore(expected.extraCaFile);
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(context, store);
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return CURLE_SSL_CIPHER;
    // OpenSSL checks the name while it verifies the chain; curl's own later check would fall back
    // to the common name when the certificate has no subjectAltName.
    std::string host = toProxy ? expected.proxyHost : expected.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    X509_VERIFY_PARAM* parameters = SSL_CTX_get0_param(context);
    if (host.empty()) return CURLE_PEER_FAILED_VERIFICATION;
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) {
      X509_VERIFY_PARAM_set_hostflags(
          parameters, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (X509_VERIFY_PARAM_set1_host(parameters, host.data(), host.size()) != 1)
        return CURLE_PEER_FAILED_VERIFICATION;
    }
    return CURLE_OK;
  } catch (...) {  // C boundary: curl gets its error value
    return CURLE_OUT_OF_MEMORY;
  }
}

}  // namespace kiv::net
