/*
 * Builds a throwaway P-256 certificate and its private key in memory and hands them back as plain
 * strings, so a caller holds no libcrypto objects. makeSelfSigned runs the libcrypto steps as one
 * short-circuited chain, then encodes the result as DER and as PEM. Read ok first: it is true only
 * when the chain succeeded and all three strings hold data.
 */
#pragma once
// Self-signed certificates made in the test with libcrypto: one common name (none when empty) and
// an end of validity given as an ASN.1 time text such as "20280123150000Z".
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

namespace chromiumtest {

struct TestCertificate {
    bool ok = false;
    std::string der;                // the certificate
    std::string certPem, keyPem;    // for a server
};

inline TestCertificate makeSelfSigned(const std::string& commonName, const char* notAfter) {
    TestCertificate out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_NAME* name = cert ? X509_get_subject_name(cert) : nullptr;
    // An empty common name still gets an O entry, so subject and issuer are not blank.
    const std::string field = commonName.empty() ? "O" : "CN";
    const std::string value = commonName.empty() ? "no common name" : commonName;
    // Signing comes last because the signature covers the fields set before it. Version value 2
    // means X.509 v3, and the start lies 3600 seconds back.
    bool ok = key && cert && X509_set_version(cert, 2) && ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) &&
              X509_gmtime_adj(X509_getm_notBefore(cert), -3600) &&
              ASN1_TIME_set_string(X509_getm_notAfter(cert), notAfter) && X509_set_pubkey(cert, key) &&
              X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) &&
              X509_set_issuer_name(cert, name) && X509_sign(cert, key, EVP_sha256()) > 0;
    // With a null pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
    unsigned char* der = nullptr;
    const int derLength = ok ? i2d_X509(cert, &der) : -1;
    if (derLength > 0) out.der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(derLength));
    OPENSSL_free(der);
    auto pem = [](auto write) {
        std::string text;
        BIO* bio = BIO_new(BIO_s_mem());
        if (bio && write(bio)) {
            char* data = nullptr;
            // The data still belongs to the BIO, so it is copied before BIO_free.
            const long length = BIO_get_mem_data(bio, &data);
            if (length > 0) text.assign(data, static_cast<size_t>(length));
        }
        BIO_free(bio);
        return text;
    };
    if (ok) {
        out.certPem = pem([cert](BIO* b) { return PEM_write_bio_X509(b, cert) == 1; });
        out.keyPem = pem([key](BIO* b) {
            return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        });
    }
    out.ok = ok && !out.der.empty() && !out.certPem.empty() && !out.keyPem.empty();
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

}  // namespace chromiumtest
