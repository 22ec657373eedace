#ifndef CEF_INCLUDE_CEF_PARSER_H_
#define CEF_INCLUDE_CEF_PARSER_H_

#include <vector>

#include "include/cef_base.h"
#include "include/cef_values.h"

// Splits |url| into its parts; false when it is not a valid URL.
bool CefParseURL(const CefString& url, CefURLParts& parts);
// Builds a URL from |parts| (spec, or at least scheme and host).
bool CefCreateURL(const CefURLParts& parts, CefString& url);
CefString CefFormatUrlForSecurityDisplay(const CefString& origin_url);
// The MIME type for a file extension without the dot, or empty.
CefString CefGetMimeType(const CefString& extension);
void CefGetExtensionsForMimeType(const CefString& mime_type, std::vector<CefString>& extensions);
CefString CefBase64Encode(const void* data, size_t data_size);
CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data);
CefString CefURIEncode(const CefString& text, bool use_plus);
CefString CefURIDecode(const CefString& text, bool convert_to_utf8, cef_uri_unescape_rule_t unescape_rule);

// Parses a JSON text; null when it is not valid JSON.
CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t options);
CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string,
                                               cef_json_parser_options_t options,
                                               cef_json_parser_error_t& error_code_out,
                                               CefString& error_msg_out);
// Writes |node| as JSON; empty on failure.
CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options);

#endif  // CEF_INCLUDE_CEF_PARSER_H_
