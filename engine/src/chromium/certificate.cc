/*
 * Decodes a Base64 DER certificate with libcrypto and copies its common names and validity times
 * into plain values, so that no OpenSSL object outlives the call.
 */
#include "src/chromium/certificate.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>

#include "src/core/base64.h"

namespace kqengine {
namespace {

std::string CommonName(const X509_NAME* name) {
  // Searching from -1 finds the first common name; any further ones are ignored.
  const int index = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
  if (index < 0)
    return std::string();
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  const int length = data ? ASN1_STRING_to_UTF8(&utf8, data) : -1;
  std::string text;
  if (length > 0)
    text.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  // The conversion allocated this buffer; when it failed the pointer is null, which OPENSSL_free
  // accepts.
  OPENSSL_free(utf8);
  return text;
}

// The certificate's times are UTC, as CEF's time records are.
CefTime TimeOf(const ASN1_TIME* time) {
  CefTime out;
  std::tm tm = {};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
    return out;
  // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
  cef_time_from_timet(timegm(&tm), &out);
  return out;
}

}  // namespace

bool ReadCertificate(const std::string& base64, CertificateData* out) {
  std::string der;
  if (!Base64Decode(base64, &der) || der.empty())
    return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
  if (!cert)
    return false;
  // The names and times still belong to cert, so they are copied before it is freed.
  out->subject_common_name = CommonName(X509_get_subject_name(cert));
  out->issuer_common_name = CommonName(X509_get_issuer_name(cert));
  out->valid_start = TimeOf(X509_get0_notBefore(cert));
  out->valid_expiry = TimeOf(X509_get0_notAfter(cert));
  X509_free(cert);
  return true;
}

}  // namespace kqengine
