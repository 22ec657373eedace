// Server certificates as Chromium reports them (DER, in Base64), read with
// OpenSSL's libcrypto into what clients see of a certificate.
#ifndef KQ_ENGINE_SRC_CHROMIUM_CERTIFICATE_H_
#define KQ_ENGINE_SRC_CHROMIUM_CERTIFICATE_H_

#include <string>

#include "src/browser/event_objects.h"

namespace kqengine {

// False when |base64| is not a DER certificate. A subject or issuer without
// a common name gives an empty one.
bool ReadCertificate(const std::string& base64, CertificateData* out);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_CERTIFICATE_H_
