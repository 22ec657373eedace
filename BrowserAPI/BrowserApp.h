#pragma once

#include <string>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_v8.h"
#include "kqb/kqb_api.h"

// The engine's application object: carries the host's command-line switches into the engine and
// serves the browser-process and render-process hooks.
class BrowserApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    BrowserApp() = default;
    ~BrowserApp() override = default;

    // CefApp
    void OnBeforeCommandLineProcessing(const CefString& process_type,
                                       CefRefPtr<CefCommandLine> command_line) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // CefBrowserProcessHandler: registers the local-content factories for http and https.
    void OnContextInitialized() override;
    // CefRenderProcessHandler: installs _kqb_event in every new JavaScript context.
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;

    // Appends a copy of text to switches; a null text is ignored.
    void addCLISwitch(const char* text);
    // Whether the exact text was collected.
    bool hasSwitch(const std::string& text) const;

    // Switches in the order the host added them, exactly as given. Written only before the engine
    // starts, read while it starts.
    std::vector<std::string> switches;

private:
    IMPLEMENT_REFCOUNTING(BrowserApp);
};

// The page bridge function: a call sends its first two arguments to the browser side as a
// "kqb_event" process message.
class CallbackHandler : public CefV8Handler {
public:
    static constexpr const char* FN_NAME = "_kqb_event";
    static constexpr const char* MSG_NAME = "kqb_event";

    explicit CallbackHandler(CefRefPtr<CefBrowser> browser) : browser(browser) {}
    ~CallbackHandler() override = default;
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override;

private:
    CefRefPtr<CefBrowser> browser;
    IMPLEMENT_REFCOUNTING(CallbackHandler);
};

// The one application object, made when the library is loaded.
KQB_EXPORT extern CefRefPtr<BrowserApp> app;
