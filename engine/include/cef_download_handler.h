#ifndef CEF_INCLUDE_CEF_DOWNLOAD_HANDLER_H_
#define CEF_INCLUDE_CEF_DOWNLOAD_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"

// Downloads. Not offered by this engine's pages; kept for the client shape.
class CefDownloadHandler : public virtual CefBaseRefCounted {};

#endif  // CEF_INCLUDE_CEF_DOWNLOAD_HANDLER_H_
