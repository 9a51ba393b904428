// The gateway's own certificate and key for brokers that ask clients for one (mutual TLS).
// libmosquitto reads them only when it connects, and then says no more than that the handshake
// failed: the files are checked when the gateway starts instead, where the reason can be said.
#ifndef VANTREL_GATEWAY_MQTT_CLIENT_CERTIFICATE_H
#define VANTREL_GATEWAY_MQTT_CLIENT_CERTIFICATE_H

#include <QtCore/QString>

#include <optional>

namespace vantrel::gateway {

// Why certFile and keyFile cannot serve as the client's identity (no certificate in the first,
// no key in the second, or a key protected by a passphrase, or one that belongs to another
// certificate); nothing when they can.
std::optional<QString> ClientCertificateFault(const QString &certFile, const QString &keyFile);

// For libmosquitto's key callback: the gateway runs unattended and types no passphrase, so an
// encrypted key fails instead of asking on a terminal.
int NoPassphrase(char *buffer, int size, int rwflag, void *userdata);

}  // namespace vantrel::gateway

#endif
