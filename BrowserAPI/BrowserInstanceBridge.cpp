// The browser side of the page bridge: "kqb_event" messages from a page's _kqb_event calls reach
// the host's JavaScript callback.
#include <string>

#include "BrowserApp.h"
#include "BrowserInstance.h"

bool BrowserInstance::OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/,
                                               CefProcessId /*source_process*/,
                                               CefRefPtr<CefProcessMessage> message) {
    if (!message || message->GetName() != CefString(CallbackHandler::MSG_NAME)) return false;
    ForwardJSCallFunc callback = jsCallback.load();
    if (!callback || !callbacksOn()) return true;
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    const int callbackId = arguments->GetInt(0);
    const std::string data = arguments->GetString(1).ToString();
    callback(id, callbackId, data.c_str(), static_cast<int>(data.size()));
    return true;
}
