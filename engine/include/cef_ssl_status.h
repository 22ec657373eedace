/*
 * Declares a read-only, reference-counted view of one navigation entry's connection: protocol
 * version, certificate status bits, content status and the certificate itself, each read through a
 * pure virtual getter.
 */
#ifndef CEF_INCLUDE_CEF_SSL_STATUS_H_
#define CEF_INCLUDE_CEF_SSL_STATUS_H_

#include "include/cef_base.h"
#include "include/cef_values.h"
#include "include/cef_x509_certificate.h"

// The SSL state of a navigation entry.
class CefSSLStatus : public virtual CefBaseRefCounted {
 public:
  virtual bool IsSecureConnection() = 0;
  virtual cef_cert_status_t GetCertStatus() = 0;
  virtual cef_ssl_version_t GetSSLVersion() = 0;
  virtual cef_ssl_content_status_t GetContentStatus() = 0;
  virtual CefRefPtr<CefX509Certificate> GetX509Certificate() = 0;
};

#endif  // CEF_INCLUDE_CEF_SSL_STATUS_H_
