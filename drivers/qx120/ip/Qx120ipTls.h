// TLS of the QX120 IP unit: OpenSSL bound at run time, the peer checked
// against the settings, the protected fields read through it.
#pragma once

#include <cstdint>

#include "ip/Qx120ipNet.h"

// What QxApi.ini asks of the unit's TLS ([QX120] section).
struct Qx120ipTlsSettings {
    bool allowPlain = false;  // "Qx120ip_AllowPlain": plain mode when TLS cannot be had
    char caFile[260] = {};    // "Qx120ip_TlsCaFile": the CA the unit's certificate must chain to
    char fingerprint[130] = {};  // "Qx120ip_TlsFingerprint": SHA-256 of the unit's certificate, hex
};
Qx120ipTlsSettings Qx120ipReadTlsSettings();

// 0 when both OpenSSL libraries and every entry point are bound; -17 otherwise.
int32_t BindOpenSsl_Qx120ip();
bool Qx120ipTlsBound();

// Sets up TLS on the connected socket: context, peer verification (CA file,
// else the system's CAs; a fingerprint when set), host check on the
// address.  0, or -1 (no context) or -3 (handshake or verification failed);
// the record keeps what was made so far for Qx120ipTlsClose.
int32_t Qx120ipTlsConnect(NetConnection_Qx120ip &c, int socket, const char *address,
                          const Qx120ipTlsSettings &settings);
void Qx120ipTlsClose(NetConnection_Qx120ip &c);
// Reads exactly length bytes from the TLS connection (a record may come in
// pieces); the count read, short when the unit stopped or failed.
int32_t Qx120ipTlsRead(NetConnection_Qx120ip &c, void *buffer, int32_t length, int32_t firstTimeoutMs);
