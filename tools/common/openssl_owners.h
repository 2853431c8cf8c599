/*
 * Supplies one deleter type with an overload per OpenSSL object type. OpenSslPtr<T> therefore
 * frees any of these objects with its matching OpenSSL free function when it goes out of scope.
 * Overload resolution on the pointer type picks the right function.
 */
#pragma once
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace kiv::tools {

// Owners for the OpenSSL objects the signing code creates.
struct OpenSslFree {
  // BIO_free_all frees the whole chain this BIO heads, not just the one BIO.
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  // pop_free frees every certificate still in the stack as well as the stack itself.
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

}  // namespace kiv::tools
