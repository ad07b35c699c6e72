// Test certificates made at run time with the OpenSSL API: a certificate
// authority and a server certificate it signed for "localhost" and
// 127.0.0.1. Nothing is read from or installed into the system.
#pragma once

#include <string>

struct x509_st;
struct evp_pkey_st;

namespace tolvex::test {

struct TestPki {
    std::string caFile; // PEM file of the CA certificate (for SSL_CA_CERT_FILE)
    std::string caDir;  // folder holding caFile
    x509_st *caCert = nullptr;
    x509_st *serverCert = nullptr;
    evp_pkey_st *serverKey = nullptr;
};

// Made once per process on first use; the files are removed at exit.
const TestPki &testPki();

// A second, unrelated CA in a PEM file of its own: trusting it must not make
// the test server's certificate trusted.
const std::string &otherCaFile();

} // namespace tolvex::test
