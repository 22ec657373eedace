#include "NewerInterface.h"

#include <dlfcn.h>

#include <map>
#include <utility>

#include "kqb/kqb_relay_api.h"

namespace newer {

namespace {

// What the host serves, by URL: MIME type and body.
std::map<std::string, std::pair<std::string, std::string>> served;
void (*sendHeaders)(int, int, const char*) = nullptr;
void (*sendData)(int, const void*, int) = nullptr;

// A request is answered at once, from inside the callback.
void onNewRequest(int requestId, const char* url) {
    auto it = url ? served.find(url) : served.end();
    const bool known = it != served.end();
    const std::string type = "Content-Type: " + (known ? it->second.first : std::string("text/html"));
    sendHeaders(requestId, known ? 200 : 404, type.c_str());
    sendData(requestId, known ? it->second.second.data() : "", known ? static_cast<int>(it->second.second.size()) : 0);
}

template <typename F>
F symbol(void* lib, const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

}  // namespace

bool present(void* lib) { return dlsym(lib, "kqb_setLocalRequestHandler") != nullptr; }

bool init(void* lib, const char* subprocessFile, const char* logFile) {
    auto start = symbol<bool (*)(KQBInitSettings)>(lib, "kqb_init");
    if (!start) return false;
    // No extra engine switches: the child chooses its page backend as the in-process run does.
    KQBInitSettings settings{"", "", subprocessFile, "kq_example_host", logFile, nullptr, 0, 0};
    return start(settings);
}

void serveLocalContent(void* lib, const std::string& url, const std::string& mimeType, const std::string& body) {
    served[url] = {mimeType, body};
    sendHeaders = symbol<void (*)(int, int, const char*)>(lib, "kqb_sendRequestHeaders");
    sendData = symbol<void (*)(int, const void*, int)>(lib, "kqb_sendRequestData");
    auto setHandler = symbol<void (*)(NewRequestFunc)>(lib, "kqb_setLocalRequestHandler");
    if (setHandler && sendHeaders && sendData) setHandler(onNewRequest);
}

void destroyBrowser(void* lib, int id) {
    if (auto destroy = symbol<void (*)(int)>(lib, "kqb_destroyBrowser")) destroy(id);
}

}  // namespace newer
