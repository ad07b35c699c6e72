#include "support/test_certs.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <unistd.h>

namespace tolvex::test {

namespace {

EVP_PKEY *newKey() {
    // A failed generation throws rather than handing null to the certificate code.
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("cannot generate a test key");
    return key;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The signer is passed as the issuer so that the authority key identifier can be copied from
    // it; for a self-signed certificate the signer is the certificate itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("cannot make a certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by issuerKey (self-signed when issuer is
// null).
X509 *makeCert(const char *commonName, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey, bool ca,
               long serial) {
    X509 *cert = X509_new();
    // The value 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Validity starts an hour in the past, so a small clock difference does not make the
    // certificate not yet valid, and it ends a week ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Tolvex tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName),
                               -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer ? issuer : cert;
    if (ca) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert, signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        // keyid:always needs a subject key identifier on the issuer, which the CA branch adds as
        // "hash"; without it the extension cannot be made and this throws.
        addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    }
    if (!X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256())) throw std::runtime_error("cannot sign");
    return cert;
}

void writePem(const std::string &path, X509 *cert) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

struct Store {
    TestPki pki;
    std::string otherCa;
    // The free functions accept null, so a generation that threw partway still leaves a destructor
    // that can run.
    ~Store() {
        std::error_code ec;
        if (!pki.caDir.empty()) std::filesystem::remove_all(pki.caDir, ec);
        X509_free(pki.caCert);
        X509_free(pki.serverCert);
        EVP_PKEY_free(pki.serverKey);
    }
};

Store &store() {
    static Store s;
    static std::once_flag once;
    std::call_once(once, [] {
        // The process id keeps test processes that run at the same time from sharing a folder.
        auto dir = std::filesystem::temp_directory_path() / ("tolvex-test-pki-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        s.pki.caDir = dir.string();
        EVP_PKEY *caKey = newKey();
        s.pki.caCert = makeCert("Tolvex Test CA", caKey, nullptr, nullptr, true, 1);
        s.pki.serverKey = newKey();
        s.pki.serverCert = makeCert("localhost", s.pki.serverKey, s.pki.caCert, caKey, false, 2);
        s.pki.caFile = (dir / "ca.pem").string();
        writePem(s.pki.caFile, s.pki.caCert);
        // The folder form (SSL_CA_CERT_PATH) finds certificates by the hash
        // of their subject name.
        char hashName[32];
        // A lookup folder expects eight hex digits of the subject-name hash followed by ".0".
        std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(s.pki.caCert));
        std::filesystem::copy_file(s.pki.caFile, dir / hashName,
                                   std::filesystem::copy_options::overwrite_existing);

        // This CA shares no key with the server's chain, so a client that trusts only it cannot
        // verify the server certificate.
        EVP_PKEY *otherKey = newKey();
        X509 *other = makeCert("Tolvex Other CA", otherKey, nullptr, nullptr, true, 3);
        s.otherCa = (dir / "other-ca.pem").string();
        writePem(s.otherCa, other);
        X509_free(other);
        EVP_PKEY_free(otherKey);
        // The CA key is freed once it has signed the server certificate.
        EVP_PKEY_free(caKey);
    });
    return s;
}

} // namespace

const TestPki &testPki() {
    return store().pki;
}
const std::string &otherCaFile() {
    return store().otherCa;
}

} // namespace tolvex::test
