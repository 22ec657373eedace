#include "BrowserApp.h"

#include <algorithm>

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
}
