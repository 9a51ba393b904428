/*
 * Loads a PEM certificate and a private key through OpenSSL and returns the first fault found as
 * text that names the file, or nothing when the two belong together.
 */
#include "gateway/mqtt/client_certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace vantrel::gateway {

namespace {

struct BioFree {
  void operator()(BIO *bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509 *x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};

std::unique_ptr<BIO, BioFree> OpenFile(const QString &path) {
  const QByteArray name = path.toLocal8Bit();
  return std::unique_ptr<BIO, BioFree>(BIO_new_file(name.constData(), "r"));
}

}  // namespace

// Reports a passphrase of length 0 and leaves the buffer untouched; with a null callback OpenSSL
// would prompt for one.
int NoPassphrase(char * /*buffer*/, int /*size*/, int /*rwflag*/, void * /*userdata*/) {
  return 0;
}

std::optional<QString> ClientCertificateFault(const QString &certFile, const QString &keyFile) {
  // What the checks leave on OpenSSL's error queue of this thread is not for anyone else.
  struct ClearErrors {
    // Declared before the handles below, so it runs after they are freed, on every return.
    ~ClearErrors() { ERR_clear_error(); }
  } clear;
  const auto certBio = OpenFile(certFile);
  if (!certBio) return certFile + QStringLiteral(": cannot be read");
  // Takes the first certificate, passing over PEM blocks of other kinds; a chain after it is not
  // read, so the client's own must come first.
  const std::unique_ptr<X509, X509Free> cert(
      PEM_read_bio_X509(certBio.get(), nullptr, NoPassphrase, nullptr));
  if (!cert) return certFile + QStringLiteral(": no PEM certificate in it");
  const auto keyBio = OpenFile(keyFile);
  if (!keyBio) return keyFile + QStringLiteral(": cannot be read");
  const std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr));
  if (!key) {
    return keyFile + QStringLiteral(": no PEM private key in it without a passphrase");
  }
  // Compares public keys only: the certificate's dates and issuer play no part.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return keyFile + QStringLiteral(": not the key of the certificate in ") + certFile;
  }
  return std::nullopt;
}

}  // namespace vantrel::gateway
