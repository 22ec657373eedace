/*
 * Carries the host's switches into the engine's command line and gives pages a function for
 * sending events to the host side. The switches must be collected before the engine starts,
 * because it reads them while starting. Once its context is ready, the local-content factories are
 * registered; later each new JavaScript context receives the bridge function. A call to that
 * function becomes a process message, which the browser's client receives in the browser process.
 */
#include "BrowserApp.h"

#include <algorithm>

#include "LocalContent.h"
#include "include/cef_process_message.h"
#include "include/cef_scheme.h"

void BrowserApp::addCLISwitch(const char* text) {
    if (!text) return;
    switches.emplace_back(text);
}

bool BrowserApp::hasSwitch(const std::string& text) const {
    return std::find(switches.begin(), switches.end(), text) != switches.end();
}

void BrowserApp::OnBeforeCommandLineProcessing(const CefString& /*process_type*/,
                                               CefRefPtr<CefCommandLine> command_line) {
    if (!command_line) return;
    for (const std::string& s : switches) command_line->AppendSwitch(CefString(s));
    // Local content is answered by the host alone, never by a server.
    command_line->AppendSwitchWithValue("kq-local-hosts", KQB_LOCAL_CONTENT_HOST);
}

void BrowserApp::OnContextInitialized() {
    // Registration is per scheme and host, so http and https each need their own factory.
    CefRegisterSchemeHandlerFactory("http", KQB_LOCAL_CONTENT_HOST, new LocalRequestFactory());
    CefRegisterSchemeHandlerFactory("https", KQB_LOCAL_CONTENT_HOST, new LocalRequestFactory());
}

void BrowserApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefV8Context> context) {
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    CefRefPtr<CefV8Value> function =
        CefV8Value::CreateFunction(CallbackHandler::FN_NAME, new CallbackHandler(browser));
    // Page scripts can call the function but cannot replace or delete it, and it does not show up
    // when they list the global object's properties.
    global->SetValue(CallbackHandler::FN_NAME, function,
                     static_cast<CefV8Value::PropertyAttribute>(V8_PROPERTY_ATTRIBUTE_READONLY |
                                                                V8_PROPERTY_ATTRIBUTE_DONTENUM |
                                                                V8_PROPERTY_ATTRIBUTE_DONTDELETE));
}

bool CallbackHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                              const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& /*retval*/,
                              CefString& exception) {
    if (name != CefString(FN_NAME)) return false;
    if (arguments.size() < 2) {
        // Returning true with exception set makes the call throw in the page. Arguments after the
        // second are ignored.
        exception = "Invalid arguments";
        return true;
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(MSG_NAME);
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    list->SetInt(0, arguments[0]->GetIntValue());
    list->SetString(1, arguments[1]->GetStringValue());
    browser->SendProcessMessage(PID_BROWSER, message);
    return true;
}
