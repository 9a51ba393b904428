// The console's TLS: a server context made from a certificate chain and its private key, both
// PEM (--http-cert, --http-key), checked as it is made: a file that holds no certificate or no
// key, or a key that is not the certificate's, is refused with the reason. TLS 1.2 at least,
// no renegotiation.
//
//   TlsContext tls;
//   if (!tls.Load(certPem, keyPem, error)) ...  // "holds no PEM certificate", ...
//   SSL *ssl = SSL_new(tls.get());
#ifndef VANTREL_GATEWAY_TLS_CONTEXT_H
#define VANTREL_GATEWAY_TLS_CONTEXT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

struct ssl_ctx_st;

namespace vantrel::gateway {

class TlsContext {
 public:
  // certificate: the server's first, then any intermediates. Errors name no file: the caller
  // says which ("the certificate: ...", "the key: ...").
  bool Load(const QByteArray &certificate, const QByteArray &key, QString &error);
  ssl_ctx_st *get() const { return context_.get(); }

 private:
  struct Free {
    void operator()(ssl_ctx_st *context) const;
  };
  std::unique_ptr<ssl_ctx_st, Free> context_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_TLS_CONTEXT_H
