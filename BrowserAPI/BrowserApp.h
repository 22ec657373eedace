#pragma once

#include <string>
#include <vector>

#include "include/cef_app.h"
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

// The one application object, made when the library is loaded.
KQB_EXPORT extern CefRefPtr<BrowserApp> app;
