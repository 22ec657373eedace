// The dynamic symbol table of libKQPageHost: the 49 operations, the named globals, and nothing else.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs nm on the built library and checks the names it exports against fixed lists.
// dynamicSymbols() turns the output into pairs of type letter and name, and the tests divide them:
// names starting with kqb_ must equal kOperations, the listed globals and support functions must
// be present with a fitting type, and no other name may appear. Adding, removing or renaming an
// export therefore means editing the matching list.
struct Symbol {
    std::string type;
    std::string name;
};

// Returns an empty list when the command cannot be started or prints nothing usable, so a caller
// has to check for that itself. --defined-only leaves out imported symbols, whose lines have no
// address and would not split into three fields.
std::vector<Symbol> dynamicSymbols(const std::string& library) {
    std::vector<Symbol> symbols;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return symbols;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) symbols.push_back({type, name});
    }
    pclose(pipe);
    return symbols;
}

// Names are compared exactly as exported, kqb_destoryBrowser included.
const std::set<std::string> kOperations = {
    "kqb_noop", "kqb_memcpy", "kqb_free", "kqb_getVersion", "kqb_setDebugFunc", "kqb_localRequestFuncs",
    "kqb_setCallbacksEnabled", "kqb_addCLISwitch", "kqb_init", "kqb_shutdown", "kqb_tick", "kqb_numBrowsers",
    "kqb_createBrowser", "kqb_destoryBrowser", "kqb_destroyAllBrowsers", "kqb_setReadyCallback", "kqb_resize",
    "kqb_setOverlay", "kqb_getImage", "kqb_goToURL", "kqb_goToHTML", "kqb_getURL", "kqb_canNav", "kqb_doNav",
    "kqb_setZoom", "kqb_isLoading", "kqb_changeLoading", "kqb_showDevTools", "kqb_setFocused", "kqb_mouseMove",
    "kqb_mouseButton", "kqb_mouseScroll", "kqb_keyEvent", "kqb_characterEvent", "kqb_registerConsoleCallback",
    "kqb_evalJS", "kqb_registerJSCallback", "kqb_registerChangeCallback", "kqb_getMouseCursor",
    "kqb_getMouseCustomCursor", "kqb_registerDialogCallback", "kqb_sendDialogResults", "kqb_registerPopupCallback",
    "kqb_registerContextMenuCallback", "kqb_sendContextMenuResults", "kqb_sendCommandToFocusedFrame",
    "kqb_getCookies", "kqb_editCookie", "kqb_clearCookies",
};

TEST(Exports, ExactlyTheFortyNineOperations) {
    // A set drops duplicates, so a name entered twice would leave fewer than 49 here.
    ASSERT_EQ(kOperations.size(), 49u);
    const std::vector<Symbol> symbols = dynamicSymbols(KQPAGEHOST_PATH);
    ASSERT_FALSE(symbols.empty()) << "nm -D found nothing in " << KQPAGEHOST_PATH;
    std::set<std::string> found;
    for (const Symbol& s : symbols) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (s.name.rfind("kqb_", 0) != 0) continue;
        EXPECT_EQ(s.type, "T") << s.name << " is not a function";
        found.insert(s.name);
    }
    EXPECT_EQ(found, kOperations);
}

// C globals by their names; C++ ones by their mangled names.
const std::set<std::string> kData = {
    "cefInitialized", "cefShutdown", "multiThreadedLoop", "needsAutoShutdown", "callbacksEnabled",
    "debugCallback", "getRequestHeaders", "getRequestData", "app",
    "_ZN15BrowserInstance8browsersE", "_ZN15BrowserInstance12browsersLockE",
    "_ZN15BrowserInstance13nextBrowserIdE",
};
// The mangled names include the parameter types: _Z17noteLookupFailureiPKc takes an int and a
// const char*, so changing a signature fails the test too.
const std::set<std::string> kFunctions = {
    "_Z5debugPKc", "_Z17noteLookupFailureiPKc", "_Z5allocPKc", "_Z11getThreadIdv", "_Z17doMessageLoopWorkv",
};

TEST(Exports, NamedGlobalsAndSupportFunctions) {
    std::set<std::string> foundData, foundFunctions;
    for (const Symbol& s : dynamicSymbols(KQPAGEHOST_PATH)) {
        // B is zero-initialised data, D is initialised data and u is a GNU unique symbol; a
        // variable's initialiser can decide between the first two.
        if (kData.count(s.name) && (s.type == "B" || s.type == "D" || s.type == "u")) foundData.insert(s.name);
        if (kFunctions.count(s.name) && s.type == "T") foundFunctions.insert(s.name);
    }
    EXPECT_EQ(foundData, kData);
    EXPECT_EQ(foundFunctions, kFunctions);
}

TEST(Exports, NothingElseLeavesTheLibrary) {
    std::vector<std::string> stray;
    for (const Symbol& s : dynamicSymbols(KQPAGEHOST_PATH))
        if (s.name.rfind("kqb_", 0) != 0 && !kData.count(s.name) && !kFunctions.count(s.name))
            stray.push_back(s.name);
    // The message is built only when the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(stray.empty()) << stray.size() << " more symbols, the first " << stray.front();
}

}  // namespace
