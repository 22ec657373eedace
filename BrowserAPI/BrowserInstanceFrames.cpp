#include "BrowserInstance.h"

void BrowserInstance::resize(int newWidth, int newHeight) {
    std::lock_guard<std::mutex> lock(imageLock);
    width = newWidth;
    height = newHeight;
}

bool BrowserInstance::GetViewRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& rect) {
    if (!windowless) return false;
    rect = CefRect(0, 0, width, height);
    return true;
}

// Paints are not kept yet: a browser's frames come with the frame code.
void BrowserInstance::OnPaint(CefRefPtr<CefBrowser> /*browser*/, PaintElementType /*type*/,
                              const RectList& /*dirtyRects*/, const void* /*buffer*/, int /*width*/,
                              int /*height*/) {}
