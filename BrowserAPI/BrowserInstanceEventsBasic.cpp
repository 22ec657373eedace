// Basic change-event delivery and dialog answering, enough for the browser's life span. The full
// page-event and dialog handling replaces this file.
#include "BrowserInstance.h"

void BrowserInstance::pushEvent(ChangeType type, const char* text) {
    ChangeFunc callback = changeCallback.load();
    if (!callback || !callbacksOn()) return;
    callback(id, type, text);
}

// No dialog or authentication request is offered to the host yet, so nothing can be pending.
void BrowserInstance::fireDialogCallback(bool /*ok*/, const char* /*text*/, const char* /*password*/) {}
