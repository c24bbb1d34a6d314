// Certificates of the simulated NetPod, made at run time: nothing secret
// is kept in the tree.
#include "SimNetPod.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qxsim {
namespace {

// The bytes BIO_get_mem_data points at belong to the BIO, so they are copied into the string
// before BIO_free.
std::string Pem(int (*write)(BIO *, void *), void *object) {
    BIO *bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}
int WriteCert(BIO *b, void *x) { return PEM_write_bio_X509(b, static_cast<X509 *>(x)); }
int WriteKey(BIO *b, void *k) {
    // With no cipher and no passphrase the key is written as unencrypted PEM.
    return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY *>(k), nullptr, nullptr, 0, nullptr, nullptr);
}

// Must run before X509_sign, since the signature covers the extensions. The value is OpenSSL's
// configuration text, such as "critical,CA:TRUE".
void AddExt(X509 *cert, X509 *issuer, int nid, const std::string &value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext != nullptr) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// Leaves issuer and signature to the caller, who also frees the result; the certificate holds its
// own reference to the key.
X509 *NewCert(EVP_PKEY *key, const char *cn, long serial) {
    X509 *cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour back tolerates a peer clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    return cert;
}

} // namespace

// The CA is made in both cases; with selfSigned, caCertPem still returns it, although it did not
// sign certPem.
TlsIdentity MakeTlsIdentity(const std::vector<std::string> &names, bool selfSigned) {
    TlsIdentity id;
    EVP_PKEY *caKey = EVP_EC_gen("P-256");
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *ca = NewCert(caKey, "NetPod test CA", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    AddExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(ca, caKey, EVP_sha256());

    std::string san;
    for (const std::string &n : names) {
        in_addr a;
        san += san.empty() ? "" : ",";
        san += (inet_pton(AF_INET, n.c_str(), &a) == 1 ? "IP:" : "DNS:") + n;
    }
    // Serial 2, because the CA's own certificate already uses 1 under the same issuer name.
    X509 *cert = NewCert(key, names.empty() ? "netpod" : names[0].c_str(), 2);
    X509 *issuer = selfSigned ? cert : ca;
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));
    if (!san.empty())
        AddExt(cert, issuer, NID_subject_alt_name, san);
    AddExt(cert, issuer, NID_basic_constraints, "CA:FALSE");
    // The signing key has to belong to the issuer named above, or verification fails.
    X509_sign(cert, selfSigned ? key : caKey, EVP_sha256());

    id.caCertPem = Pem(WriteCert, ca);
    id.certPem = Pem(WriteCert, cert);
    id.keyPem = Pem(WriteKey, key);
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    return id;
}

} // namespace qxsim
