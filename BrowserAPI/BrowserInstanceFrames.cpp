#include "BrowserInstance.h"

void BrowserInstance::resize(int newWidth, int newHeight) {
    std::lock_guard<std::mutex> lock(imageLock);
    width = newWidth;
    height = newHeight;
}
