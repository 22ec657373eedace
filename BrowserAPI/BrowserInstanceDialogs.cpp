// Dialogs, authentication, popups and context menus offered to the host.
//
// The pending engine answers sit under pendingLock, since the host may answer on its own
// thread while the engine's threads offer the next request. Every answer is taken out of
// its slot under the lock and given to the engine after the lock is released, so each
// pending callback is answered exactly once and no lock is held while the engine or the
// host runs.
#include <mutex>
#include <string>

#include "BrowserInstance.h"
#include "include/cef_parser.h"
#include "include/cef_values.h"

namespace {

// MENUITEMTYPE_NONE would also fall into the separator case, but buildMenuData skips such items
// before it asks for a name.
const char* menuItemType(cef_menu_item_type_t type) {
    switch (type) {
        case MENUITEMTYPE_COMMAND: return "command";
        case MENUITEMTYPE_CHECK: return "check";
        case MENUITEMTYPE_RADIO: return "radio";
        case MENUITEMTYPE_SUBMENU: return "menu";
        default: return "separator";
    }
}

// The key is the low byte of the key code, read as a Latin-1 character so that the
// text stays valid UTF-8 for bytes of 128 and above.
std::string hotkeyText(int keyCode, bool shift, bool ctrl, bool alt) {
    // Modifiers come in the fixed order alt, ctrl, shift, so one combination has one spelling. Key
    // code 84 with ctrl and shift gives "ctrl+shift+T".
    std::string text;
    if (alt) text += "alt+";
    if (ctrl) text += "ctrl+";
    if (shift) text += "shift+";
    text += CefString(std::wstring(1, static_cast<wchar_t>(keyCode & 0xFF))).ToString();
    return text;
}

// A missing browser or main frame gives an empty string, so callers can pass c_str() on to the
// host without a null check.
std::string mainFrameUrl(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    return frame ? frame->GetURL().ToString() : std::string();
}

}  // namespace

// Puts a new callback into its slot without answering the one it displaces. Where the old one
// needs an answer, the caller must fire it first, as the dialog handlers do through
// fireDialogCallback.
template <class Callback>
void BrowserInstance::storePending(CefRefPtr<Callback>& slot, CefRefPtr<Callback> callback) {
    // Declared outside the locked block so that it holds the old callback's reference until the
    // mutex is free. Without it, the assignment to the slot could release the last reference and
    // run the engine's destructor under pendingLock.
    CefRefPtr<Callback> replaced;
    {
        std::lock_guard<std::mutex> lock(pendingLock);
        replaced = slot;
        slot = callback;
    }
    // |replaced| goes here, outside the lock.
}

// Reading and clearing the slot in one locked step makes the caller the sole owner of the answer:
// if two threads answer at once, one gets the callback and the other gets null.
template <class Callback>
CefRefPtr<Callback> BrowserInstance::takePending(CefRefPtr<Callback>& slot) {
    std::lock_guard<std::mutex> lock(pendingLock);
    CefRefPtr<Callback> taken = slot;
    slot = nullptr;
    return taken;
}

// Turns an engine menu into a list of dictionaries, calling itself for submenus, so the nesting of
// the result follows that of the menu. The list is wrapped in a CefValue because CefWriteJSON
// takes one, and the same form can be stored directly as a submenu's "menu" member.
CefRefPtr<CefValue> buildMenuData(CefMenuModel& model) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    const int count = model.GetCount();
    for (int i = 0; i < count; ++i) {
        const cef_menu_item_type_t type = model.GetTypeAt(i);
        // Items without a type are left out, so a position in the list can differ from the model's
        // index. The host has to answer with the commandId, not with a position.
        if (type == MENUITEMTYPE_NONE) continue;
        CefRefPtr<CefDictionaryValue> item = CefDictionaryValue::Create();
        item->SetString("type", menuItemType(type));
        if (type == MENUITEMTYPE_SUBMENU) {
            CefRefPtr<CefMenuModel> sub = model.GetSubMenuAt(i);
            // A submenu entry has a "menu" member even when the engine gives no model for it, so a
            // reader of the JSON finds an empty list instead of a missing key.
            if (sub) item->SetValue("menu", buildMenuData(*sub));
            else item->SetList("menu", CefListValue::Create());
        }
        item->SetString("label", model.GetLabelAt(i));
        item->SetInt("group", model.GetGroupIdAt(i));
        item->SetBool("visible", model.IsVisibleAt(i));
        item->SetBool("enabled", model.IsEnabledAt(i));
        item->SetBool("checked", model.IsCheckedAt(i));
        item->SetInt("commandId", model.GetCommandIdAt(i));
        int keyCode = 0;
        bool shift = false, ctrl = false, alt = false;
        // Both calls must succeed before the key values are used. Otherwise "hotkey" is written as
        // null, which keeps the member present in each item.
        if (model.HasAcceleratorAt(i) && model.GetAcceleratorAt(i, keyCode, shift, ctrl, alt))
            item->SetString("hotkey", hotkeyText(keyCode, shift, ctrl, alt));
        else
            item->SetNull("hotkey");
        list->SetDictionary(list->GetSize(), item);
    }
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetList(list);
    return value;
}

// Offers a page's alert, confirm or prompt to the host and returns at once. The answer comes later
// through fireDialogCallback, which finds the engine's callback in pendingDialog. Returning false
// leaves the dialog to the engine.
bool BrowserInstance::OnJSDialog(CefRefPtr<CefBrowser>, const CefString& originUrl,
                                 JSDialogType dialogType, const CefString& messageText,
                                 const CefString& defaultPromptText,
                                 CefRefPtr<CefJSDialogCallback> callback, bool&) {
    DisplayDialogFunc host = dialogCallback.load();
    if (!host || !callbacksOn()) return false;
    if (!isAlive()) return false;
    // Alert is the starting value, so a dialog type that is neither confirm nor prompt is shown as
    // an alert.
    DialogType type = DIALOG_ALERT;
    if (dialogType == JSDIALOGTYPE_CONFIRM) type = DIALOG_CONFIRM;
    else if (dialogType == JSDIALOGTYPE_PROMPT) type = DIALOG_PROMPT;
    // Whatever is still open is refused and the menu cancelled before the new callback is stored.
    // In the opposite order this call would take the new callback and answer it with false before
    // the host had seen the dialog.
    fireDialogCallback(false, nullptr, nullptr);
    fireContextMenuCallback(-1);
    // Stored before the host is called, since the host may answer from inside that call and must
    // then find the callback in its slot.
    storePending(pendingDialog, callback);
    // These strings own the bytes handed to the host, so the pointers hold only until the host
    // function returns. A host that shows its dialog later has to copy them.
    const std::string message = messageText.ToString();
    const std::string prompt = defaultPromptText.ToString();
    const std::string url = originUrl.ToString();
    host(id, type, message.c_str(), prompt.c_str(), url.c_str());
    return true;
}

bool BrowserInstance::OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser,
                                           const CefString& messageText, bool isReload,
                                           CefRefPtr<CefJSDialogCallback> callback) {
    if (!isAlive()) return false;
    // A forced navigation leaves the page without asking, even with callbacks disabled.
    if (skipBeforeUnload.exchange(false)) {
        // The exchange has already cleared the flag, so one forced navigation skips one question
        // and the next page may ask again.
        if (callback) callback->Continue(true, CefString());
        return true;
    }
    DisplayDialogFunc host = dialogCallback.load();
    if (!host || !callbacksOn()) return false;
    fireDialogCallback(false, nullptr, nullptr);
    storePending(pendingDialog, callback);
    // A reload is reported in the lowest bit of the type, so the host can tell it from leaving the
    // page without a further parameter.
    const int type = DIALOG_BEFORE_UNLOAD | (isReload ? 1 : 0);
    const std::string message = messageText.ToString();
    const std::string url = mainFrameUrl(browser);
    host(id, type, message.c_str(), nullptr, url.c_str());
    return true;
}

// An authentication request travels the same host function as the dialogs, with DIALOG_AUTH as its
// type, but waits in its own slot because its callback has another type. True tells the engine
// that the credentials will follow through fireDialogCallback.
bool BrowserInstance::GetAuthCredentials(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, bool,
                                         const CefString& host, int, const CefString& realm,
                                         const CefString&, CefRefPtr<CefAuthCallback> callback) {
    DisplayDialogFunc dialog = dialogCallback.load();
    if (!dialog || !callbacksOn()) return false;
    if (!isAlive()) return false;
    fireDialogCallback(false, nullptr, nullptr);
    storePending(pendingAuth, callback);
    const std::string text = "The page at " + host.ToString() +
                             " is requesting a user name and password.\nRealm: " + realm.ToString() + "\n";
    const std::string url = frame ? frame->GetURL().ToString() : std::string();
    dialog(id, DIALOG_AUTH, text.c_str(), nullptr, url.c_str());
    return true;
}

void BrowserInstance::OnResetDialogState(CefRefPtr<CefBrowser> browser) {
    DisplayDialogFunc host = dialogCallback.load();
    if (!host || !callbacksOn()) return;
    const std::string url = mainFrameUrl(browser);
    host(id, DIALOG_RESET, nullptr, nullptr, url.c_str());
}

void BrowserInstance::OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                                  TransitionType) {
    // A main-frame load that has begun ends the forced navigation. If no page asked on the way,
    // the unused permission is dropped here and can't silence the next page's question. Loads in
    // subframes leave it alone.
    if (frame && frame->IsMain()) skipBeforeUnload = false;
}

// One answer serves both slots: text is the prompt's input for a dialog and the user name for an
// authentication request. Both slots are emptied before either callback runs, so a second call, or
// one with nothing pending, does nothing. Null texts become empty strings.
void BrowserInstance::fireDialogCallback(bool ok, const char* text, const char* password) {
    CefRefPtr<CefJSDialogCallback> dialog = takePending(pendingDialog);
    CefRefPtr<CefAuthCallback> auth = takePending(pendingAuth);
    const CefString first(text ? text : "");
    if (dialog) dialog->Continue(ok, first);
    if (auth) {
        if (ok) auth->Continue(first, CefString(password ? password : ""));
        else auth->Cancel();
    }
}

bool BrowserInstance::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                    const CefString& targetUrl, const CefString&,
                                    CefLifeSpanHandler::WindowOpenDisposition, bool userGesture,
                                    const CefPopupFeatures&, CefWindowInfo& windowInfo,
                                    CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                    bool*) {
    NewWindowFunc host = popupCallback.load();
    // Returning true stops the popup, so without a host function to decide, or with callbacks off,
    // no window opens.
    if (!host || !callbacksOn() || !isAlive()) return true;
    // The popup's id is taken before the host decides, so the host can name it.
    CefRefPtr<BrowserInstance> popup = new BrowserInstance();
    // The record is filled before the call, so the host changes just the fields it cares about.
    // The values are read afterwards only for a windowless popup.
    KQBBrowserSettings record;
    record.red = 0;
    record.green = 0;
    record.blue = 0;
    record.alpha = 1;
    record.offscreen = 0;
    const std::string url = targetUrl.ToString();
    const int action = host(id, url.c_str(), userGesture, popup->getId(), &record);
    switch (action) {
        case POPUP_SAME_BROWSER: {
            CefRefPtr<CefFrame> main = browser ? browser->GetMainFrame() : nullptr;
            // The popup's address is loaded into the opening browser instead. An empty address, as
            // from a window.open call without one, becomes about:blank.
            if (main) main->LoadURL(url.empty() ? std::string("about:blank") : url);
            BrowserInstance::remove(popup->getId());
            return true;
        }
        case POPUP_NEW_WINDOWLESS:
            // Set again after the host call, because the chosen action decides this and not what
            // the host left in the record.
            record.offscreen = 1;
            popup->setUpBrowser(record, settings, windowInfo);
            client = popup.get();
            return false;
        case POPUP_NEW_WINDOWED:
            client = popup.get();
            return false;
        // An action outside the known values blocks the popup too. The instance created for its id
        // is removed, as it will get no engine browser.
        default:
            BrowserInstance::remove(popup->getId());
            return true;
    }
}

bool BrowserInstance::RunContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                     CefRefPtr<CefContextMenuParams> params,
                                     CefRefPtr<CefMenuModel> model,
                                     CefRefPtr<CefRunContextMenuCallback> callback) {
    ShowContextMenuFunc host = contextMenuCallback.load();
    // The request is cancelled, yet the result is still true: the engine doesn't fall back to its
    // own menu when the host can't show one.
    if (!callbacksOn() || !host || !params || !model) {
        if (callback) callback->Cancel();
        return true;
    }
    // An earlier menu still waiting is dropped unanswered.
    storePending(pendingMenu, callback);
    const std::string json = CefWriteJSON(buildMenuData(*model), JSON_WRITER_DEFAULT).ToString();
    // The first match wins. Selected text inside an input field is reported as editable, and an
    // image that is part of a selection is reported as a selection.
    int origin = MENU_ORIGIN_PAGE;
    if (params->IsEditable()) origin = MENU_ORIGIN_EDITABLE;
    else if (params->GetTypeFlags() & CM_TYPEFLAG_SELECTION) origin = MENU_ORIGIN_SELECTION;
    else if (params->GetMediaType() == CM_MEDIATYPE_IMAGE) origin = MENU_ORIGIN_IMAGE;
    host(id, json.c_str(), params->GetXCoord(), params->GetYCoord(), origin);
    return true;
}

void BrowserInstance::OnContextMenuDismissed(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {
    ShowContextMenuFunc host = contextMenuCallback.load();
    // A null menu text marks the dismissal. RunContextMenu passes a non-null text, so the host can
    // tell the two calls apart by that pointer.
    if (callbacksOn() && host) host(id, nullptr, 0, 0, 0);
}

// A negative id cancels the menu, while zero and above is passed on as the chosen command.
// OnJSDialog uses -1 to close a menu before its dialog appears, and an empty slot makes the call
// harmless.
void BrowserInstance::fireContextMenuCallback(int commandId) {
    CefRefPtr<CefRunContextMenuCallback> menu = takePending(pendingMenu);
    if (!menu) return;
    if (commandId < 0) menu->Cancel();
    else menu->Continue(commandId, EVENTFLAG_NONE);
}
