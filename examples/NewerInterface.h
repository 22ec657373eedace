#pragma once
// The operations that only the newer interface (libKQPageRelay) has, for the example host: its
// start-up record, local content answered by request id, and destroy under its own name.

#include <string>

namespace newer {

// True when the loaded library speaks the newer interface.
bool present(void* lib);
// kqb_init with the newer record; subprocessFile names the browser child.
bool init(void* lib, const char* subprocessFile, const char* logFile);
// Serves url with html (200, text/html) and any other request with a 404.
// Serves body under url (may be called for several URLs).
void serveLocalContent(void* lib, const std::string& url, const std::string& mimeType, const std::string& body);
void destroyBrowser(void* lib, int id);

}  // namespace newer
