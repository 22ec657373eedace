/*
 * Keeps one record of host callbacks and frame memory per browser id, beside a single channel to
 * the child. startQueue makes the channel, stopQueue deletes it, and handleMessage and
 * recvImageData work on the records.
 */
#pragma once
// Insides of libKQStudioRelay that its tests and the fuzz target reach directly.

#include <map>
#include <string>

#include "kqb/kqb_api.h"
#include "proxy/QueuePair.h"
#include "proxy/SharedPixelMemory.h"

namespace KQBrowserProxy {

struct StudioBrowserData {
    ReadyFunc readyCallback = nullptr;
    ConsoleFunc consoleCallback = nullptr;
    ForwardJSCallFunc jsCallback = nullptr;
    NewWindowFunc popupCallback = nullptr;
    ChangeFunc changeCallback = nullptr;
    DisplayDialogFunc dialogCallback = nullptr;
    ShowContextMenuFunc contextMenuCallback = nullptr;
    SharedPixelMemory pixelMemory;
    // Only width and height are kept here; recvImageData works out the pixel address on each call.
    KQBImage image{nullptr, 0, 0};
};

namespace studio {

bool startQueue(const std::string& path);
void stopQueue();
bool handleMessage(UnpackedMessage& message);
KQBImage recvImageData(int browserId, bool force);

extern std::map<int, StudioBrowserData> browserData;
extern QueuePair* parentToChild;

}  // namespace studio
}  // namespace KQBrowserProxy
