#include "gateway/web/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vantrel::gateway {

namespace {

// OpenSSL's reason for the last failure, its queue emptied.
QString OpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  const char *reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  ERR_clear_error();
  return reason == nullptr ? QStringLiteral("not understood") : QString::fromUtf8(reason);
}

// A key with a passphrase is refused: OpenSSL's own answer would ask for it on the terminal.
int NoPassphrase(char *, int, int, void *) {
  return 0;
}

struct FreeBio {
  void operator()(BIO *bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, FreeBio>;

Bio Reader(const QByteArray &pem) {
  return Bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
}

}  // namespace

void TlsContext::Free::operator()(ssl_ctx_st *context) const {
  SSL_CTX_free(context);
}

bool TlsContext::Load(const QByteArray &certificate, const QByteArray &key, QString &error) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, Free> context(SSL_CTX_new(TLS_server_method()));
  if (!context) {
    error = QStringLiteral("no TLS context: ") + OpenSslReason();
    return false;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Writes are made of whatever a non-blocking socket takes, and go on from where they stopped.
  SSL_CTX_set_mode(context.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  Bio certs = Reader(certificate);
  X509 *leaf = certs ? PEM_read_bio_X509(certs.get(), nullptr, NoPassphrase, nullptr) : nullptr;
  if (leaf == nullptr) {
    ERR_clear_error();
    error = QStringLiteral("the certificate: holds no PEM certificate");
    return false;
  }
  const int used = SSL_CTX_use_certificate(context.get(), leaf);
  X509_free(leaf);
  if (used != 1) {
    error = QStringLiteral("the certificate: ") + OpenSslReason();
    return false;
  }
  // The intermediates after it, sent with it.
  while (X509 *next = PEM_read_bio_X509(certs.get(), nullptr, NoPassphrase, nullptr)) {
    if (SSL_CTX_add0_chain_cert(context.get(), next) != 1) {
      X509_free(next);
      error = QStringLiteral("the certificate: ") + OpenSslReason();
      return false;
    }
  }
  ERR_clear_error();  // the end of the file, as a failure to read one more

  Bio keys = Reader(key);
  EVP_PKEY *pkey =
      keys ? PEM_read_bio_PrivateKey(keys.get(), nullptr, NoPassphrase, nullptr) : nullptr;
  if (pkey == nullptr) {
    ERR_clear_error();
    error = QStringLiteral("the key: holds no PEM private key (or one with a passphrase)");
    return false;
  }
  const int keyUsed = SSL_CTX_use_PrivateKey(context.get(), pkey);
  EVP_PKEY_free(pkey);
  if (keyUsed != 1 || SSL_CTX_check_private_key(context.get()) != 1) {
    ERR_clear_error();
    error = QStringLiteral("the key: not the key of the certificate");
    return false;
  }
  context_ = std::move(context);
  return true;
}

}  // namespace vantrel::gateway
