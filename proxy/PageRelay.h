#pragma once
// Insides of libKQPageRelay that its tests and the fuzz target reach directly.

#include <map>
#include <string>
#include <vector>

#include "kqb/kqb_relay_api.h"
#include "orm/SharedMemory.h"
#include "proxy/QueuePair.h"

namespace KQBrowserProxy {

// What the proxy knows of one browser: the host's callbacks and the frame memory the child named.
struct BrowserData {
    ReadyFunc readyCallback = nullptr;
    ConsoleFunc consoleCallback = nullptr;
    ForwardJSCallFunc jsCallback = nullptr;
    NewWindowFunc popupCallback = nullptr;
    ChangeFunc changeCallback = nullptr;
    DisplayDialogFunc dialogCallback = nullptr;
    ShowContextMenuFunc contextMenuCallback = nullptr;
    NavStateFunc navStateCallback = nullptr;
    Orm::SharedMemory pixelMemory;
    KQBImage image{nullptr, 0, 0};
    int lastFrameCounter = -1;
};

bool startQueue(const std::string& path);
void stopQueue();
bool handleMessage(UnpackedMessage& message);
KQBImage getImageData(int browserId, bool force);

extern std::map<int, BrowserData> browserData;
extern QueuePair* ipc;
extern const char* IPC_CHANNEL_PREFIX;
extern const char* IPC_MODE_FLAG;

// How long the start waits for the child's "ready", and the stop for its exit.
constexpr std::chrono::milliseconds readyBound{10000};
constexpr std::chrono::milliseconds exitBound{5000};

}  // namespace KQBrowserProxy

void debug(const char* text);
