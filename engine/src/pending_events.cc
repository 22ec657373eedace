// Factories whose classes the events work builds; each returns nothing until
// its implementation replaces it here.
#include "include/cef_menu_model.h"
#include "include/cef_parser.h"
#include "include/cef_request.h"
#include "include/cef_response.h"
#include "include/cef_ssl_info.h"
#include "include/cef_values.h"


// not yet built
bool CefParseURL(const CefString&, CefURLParts&) { return false; }
// not yet built
bool CefCreateURL(const CefURLParts&, CefString&) { return false; }
// not yet built
CefString CefFormatUrlForSecurityDisplay(const CefString&) { return CefString(); }
// not yet built
CefString CefGetMimeType(const CefString&) { return CefString(); }
// not yet built
void CefGetExtensionsForMimeType(const CefString&, std::vector<CefString>&) {}
// not yet built
CefString CefBase64Encode(const void*, size_t) { return CefString(); }
// not yet built
CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString&) { return nullptr; }
// not yet built
CefString CefURIEncode(const CefString&, bool) { return CefString(); }
// not yet built
CefString CefURIDecode(const CefString&, bool, cef_uri_unescape_rule_t) { return CefString(); }
// not yet built
CefRefPtr<CefValue> CefParseJSON(const CefString&, cef_json_parser_options_t) { return nullptr; }
// not yet built
CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString&, cef_json_parser_options_t,
                                               cef_json_parser_error_t& error_code_out, CefString&) {
  error_code_out = JSON_SYNTAX_ERROR;
  return nullptr;
}



