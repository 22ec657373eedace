// Engine start, pumping and shutdown through the C interface, in both message-loop modes.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "HostTestSupport.h"
#include "include/cef_app.h"

using namespace hosttest;
using kqengine::InitRecord;

namespace {

const std::string localHostsSwitch = std::string("--kq-local-hosts=") + KQB_LOCAL_CONTENT_HOST;

class Lifecycle : public HostTest {};

TEST(Version, TextAndPointerStayTheSame) {
    const char* first = kqb_getVersion();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "62.0.3202.94");
    EXPECT_EQ(kqb_getVersion(), first);
}

TEST(Utilities, MemcpyAndFree) {
    const char source[] = "abcdef";
    char target[7] = "xxxxxx";
    kqb_memcpy(target, source, 3);
    EXPECT_STREQ(target, "abcxxx");
    kqb_memcpy(target, source, 0);
    kqb_memcpy(target, source, -1);  // a negative count copies nothing
    EXPECT_STREQ(target, "abcxxx");
    kqb_free(nullptr);
    kqb_noop();
}

TEST_P(Lifecycle, InitLogsStartAndEverySwitchInOrder) {
    ASSERT_TRUE(start({"--kq-first", "--kq-second=2", "--kq-first"}));
    EXPECT_TRUE(cefInitialized);
    EXPECT_EQ(multiThreadedLoop, multiThreaded());
    const std::string text = log();
    const size_t started = text.find("kqb_init: Started browser");
    const size_t first = text.find("kqb_init: Using --kq-first");
    const size_t second = text.find("kqb_init: Using --kq-second=2");
    ASSERT_NE(started, std::string::npos) << text;
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(started, first);
    EXPECT_LT(first, second);
    EXPECT_EQ(countOccurrences(text, "kqb_init: Using --kq-first"), 2);  // duplicates stay
    EXPECT_EQ(countOccurrences(text, "kqb_init: Using "), 3);
    EXPECT_EQ(logSeverityOf("kqb_init: Started browser"), "INFO");
    EXPECT_EQ(logSeverityOf("kqb_init: Using --kq-second=2"), "INFO");
}

TEST_P(Lifecycle, InitHandsTheSettingsToTheEngine) {
    kqb_addCLISwitch("--kq-one");
    kqb_addCLISwitch("--kq-two=x");
    KQBInitSettings settings{"/res", "/loc", "/sub/KQBrowser", "agent/1", logPath.c_str(), 9229,
                             multiThreaded() ? 7 : 0};
    ASSERT_TRUE(kqb_init(settings));
    const InitRecord init = engine::GetInitRecord();
    ASSERT_TRUE(init.called);
    EXPECT_TRUE(init.app_given);
    EXPECT_EQ(init.argv, std::vector<std::string>{"./KQBrowser"});
    EXPECT_EQ(init.settings.no_sandbox, 1);
    EXPECT_EQ(init.settings.multi_threaded_message_loop, multiThreaded() ? 7 : 0);  // unchanged
    EXPECT_EQ(multiThreadedLoop, multiThreaded());
    EXPECT_EQ(init.settings.command_line_args_disabled, 1);
    EXPECT_EQ(init.settings.remote_debugging_port, 9229);
    EXPECT_EQ(CefString(&init.settings.resources_dir_path).ToString(), "/res");
    EXPECT_EQ(CefString(&init.settings.locales_dir_path).ToString(), "/loc");
    EXPECT_EQ(CefString(&init.settings.browser_subprocess_path).ToString(), "/sub/KQBrowser");
    EXPECT_EQ(CefString(&init.settings.user_agent).ToString(), "agent/1");
    EXPECT_EQ(CefString(&init.settings.log_file).ToString(), logPath);
    EXPECT_EQ(CefString(&init.settings.cache_path).ToString(), "");
    EXPECT_EQ(init.settings.log_severity, LOGSEVERITY_DEFAULT);
    // The host's switches, then the name the library serves itself (never to be resolved).
    EXPECT_EQ(init.switches, (std::vector<std::string>{"--kq-one", "--kq-two=x", localHostsSwitch}));
}

TEST_P(Lifecycle, VerboseSwitchMakesTheLogVerboseAndStillReachesTheEngine) {
    ASSERT_TRUE(start({"--kq-before", "--kq-browser-log-verbose"}));
    const InitRecord init = engine::GetInitRecord();
    EXPECT_EQ(init.settings.log_severity, LOGSEVERITY_VERBOSE);
    EXPECT_EQ(init.switches, (std::vector<std::string>{"--kq-before", "--kq-browser-log-verbose", localHostsSwitch}));
    EXPECT_EQ(logCount("kqb_init: Using --kq-browser-log-verbose"), 1);
}

TEST_P(Lifecycle, OnlyTheExactVerboseSwitchMakesTheLogVerbose) {
    ASSERT_TRUE(start({"--kq-browser-log-verbose=1", "--kq-browser-log-verbose ", "kq-browser-log-verbose",
                       "--KQ-BROWSER-LOG-VERBOSE", "--kq-browser-log-verbose-not"}));
    EXPECT_EQ(engine::GetInitRecord().settings.log_severity, LOGSEVERITY_DEFAULT);
}

TEST_P(Lifecycle, SecondInitReturnsTrueAndIgnoresLateSwitches) {
    ASSERT_TRUE(start({"--kq-early"}));
    kqb_addCLISwitch("--kq-late");
    EXPECT_TRUE(kqb_init(initSettings()));
    EXPECT_EQ(logCount("kqb_init: Started browser"), 1);
    EXPECT_EQ(logCount("kqb_init: Using --kq-early"), 1);
    EXPECT_EQ(logCount("--kq-late"), 0);
    EXPECT_EQ(engine::GetInitRecord().switches, (std::vector<std::string>{"--kq-early", localHostsSwitch}));
    // The engine still works after the repeated call.
    EXPECT_NE(createReadyBrowser(), 0);
}

TEST_P(Lifecycle, NullSwitchIsIgnored) {
    kqb_addCLISwitch(nullptr);
    ASSERT_TRUE(start({"--kq-real"}));
    EXPECT_EQ(logCount("kqb_init: Using "), 1);
    EXPECT_EQ(logCount("kqb_init: Using --kq-real"), 1);
}

TEST_P(Lifecycle, NullTextsInSettingsStartTheEngine) {
    // A null log file leaves the engine's default, which lands in the working directory.
    ASSERT_EQ(chdir(tempDir.c_str()), 0);
    kqb_setCallbacksEnabled(true);
    KQBInitSettings settings{nullptr, nullptr, nullptr, nullptr, nullptr, 0, multiThreaded() ? 1 : 0};
    ASSERT_TRUE(kqb_init(settings));
    EXPECT_NE(createReadyBrowser(), 0);
}

TEST_P(Lifecycle, ShutdownLogsThreadAndEveryBrowserStillActive) {
    ASSERT_TRUE(start());
    const int a = createReadyBrowser();
    const int b = createBrowser();  // not necessarily created by the engine yet: still registered
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_EQ(kqb_numBrowsers(), 2);
    const int engineIdA = engineIdOf(a);
    ASSERT_NE(engineIdA, 0);
    kqb_shutdown();
    EXPECT_TRUE(cefShutdown);
    EXPECT_EQ(kqb_numBrowsers(), 0);
    const std::string text = log();
    const std::string called = "kqb_shutdown called on thread " + std::to_string(syscall(SYS_gettid));
    const std::string lineA = "kqb_shutdown: browser #" + std::to_string(a) + " still active";
    const std::string lineB = "kqb_shutdown: browser #" + std::to_string(b) + " still active";
    ASSERT_NE(text.find(called), std::string::npos) << text;
    ASSERT_NE(text.find(lineA), std::string::npos) << text;
    ASSERT_NE(text.find(lineB), std::string::npos) << text;
    EXPECT_LT(text.find(called), text.find(lineA));
    EXPECT_LT(text.find(lineA), text.find(lineB));  // ascending ids
    EXPECT_EQ(logSeverityOf(called), "INFO");
    EXPECT_EQ(logSeverityOf(lineA), "ERROR");
    EXPECT_EQ(logSeverityOf(lineB), "ERROR");
    // Both were destroyed before the engine shut down: the created one was closed with force.
    const std::vector<CallRecord> closes = engine::CallsOf(engineIdA, "CloseBrowser");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].flag);

    // A second shutdown does nothing.
    kqb_shutdown();
    EXPECT_EQ(countOccurrences(log(), "kqb_shutdown called on thread"), 1);
}

TEST_P(Lifecycle, ShutdownEndsEveryEngineThreadBeforeItReturns) {
    ASSERT_TRUE(start());
    ASSERT_NE(createReadyBrowser(), 0);
    createBrowser();
    kqb_goToURL(1, "http://example.test/", false);
    ASSERT_GT(engine::EngineThreadCount(), 0u);
    kqb_shutdown();
    EXPECT_EQ(engine::EngineThreadCount(), 0u);
    EXPECT_FALSE(engine::EngineRunning());
}

// A host callback on an engine thread that shuts down: that thread cannot wait for itself, so the
// call is ignored, the engine keeps working, and the host's own later call stops every thread.
TEST_P(Lifecycle, ShutdownOnAnEngineThreadIsLeftToTheHostsThread) {
    ASSERT_TRUE(start());
    std::vector<CefThreadId> engineThreads = {TID_IO, TID_FILE};
    if (multiThreaded()) engineThreads.push_back(TID_UI);
    for (CefThreadId thread : engineThreads) {
        ASSERT_TRUE(engine::RunOnThread(thread, [] { kqb_shutdown(); })) << thread;
        EXPECT_FALSE(cefShutdown) << thread;
        EXPECT_TRUE(engine::EngineRunning()) << thread;
    }
    EXPECT_EQ(logCount("kqb_shutdown called on thread"), 0);
    const int id = createReadyBrowser();
    ASSERT_NE(id, 0);
    kqb_shutdown();
    EXPECT_TRUE(cefShutdown);
    EXPECT_EQ(logCount("kqb_shutdown called on thread"), 1);
    EXPECT_EQ(engine::EngineThreadCount(), 0u);
}

TEST_P(Lifecycle, ShutdownInsideTheReadyCallback) {
    ASSERT_TRUE(start());
    recorder().setOnReady([](int) { kqb_shutdown(); });
    int id = 0;
    holdingUiThread([&] {  // so that the callback comes at creation, not inside the registration
        id = createBrowser();
        kqb_setReadyCallback(id, recordReady);
    });
    ASSERT_TRUE(waitReady(id));
    // On the host's thread (inside kqb_tick) it shuts down; on the engine's thread it is ignored.
    EXPECT_EQ(bool(cefShutdown), !multiThreaded());
    kqb_shutdown();
    EXPECT_TRUE(cefShutdown);
    EXPECT_EQ(engine::EngineThreadCount(), 0u);
}

// A host that exits without kqb_shutdown, engine threads still running, must still exit cleanly.
TEST_P(Lifecycle, ExitWithoutShutdownEndsTheProcessCleanly) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No host callback is registered: the test's own recorder is destroyed at exit too.
        const int id = start() ? createBrowser() : 0;
        const bool made = id != 0 && pumpUntil([&] { return engineBrowserOf(id) != nullptr; });
        std::exit(made ? 0 : 3);  // runs the static destructors and atexit handlers
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_P(Lifecycle, ShutdownWithNoBrowsersLogsNoStillActiveLine) {
    ASSERT_TRUE(start());
    kqb_shutdown();
    EXPECT_EQ(logCount("kqb_shutdown called on thread"), 1);
    EXPECT_EQ(logCount("still active"), 0);
}

TEST_P(Lifecycle, ShutdownBeforeInitUsesUpTheEngine) {
    kqb_shutdown();
    EXPECT_TRUE(cefShutdown);
    EXPECT_FALSE(cefInitialized);
    // The engine could never be stopped again, so it is not started.
    kqb_setCallbacksEnabled(true);
    EXPECT_FALSE(kqb_init(initSettings()));
    EXPECT_FALSE(cefInitialized);
    EXPECT_EQ(kqb_createBrowser(kOffscreen), 0);
    EXPECT_EQ(kqb_numBrowsers(), 0);
    kqb_tick();
    kqb_shutdown();
    EXPECT_EQ(logCount("kqb_shutdown called on thread"), 0);
    EXPECT_EQ(logCount("kqb_init: Started browser"), 0);
}

// The engine refuses to start (here: it was started already, by another user of it in the process).
TEST_P(Lifecycle, InitReportsAnEngineThatFailedToStart) {
    CefSettings settings;
    settings.multi_threaded_message_loop = multiThreaded() ? 1 : 0;
    CefString(&settings.log_file) = logPath;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    kqb_setCallbacksEnabled(true);
    EXPECT_FALSE(kqb_init(initSettings()));
    EXPECT_TRUE(cefInitialized);
    EXPECT_EQ(logCount("kqb_init: Started browser"), 0);
    EXPECT_EQ(logSeverityOf("kqb_init: CefInitialize failed"), "ERROR");
    EXPECT_EQ(kqb_createBrowser(kOffscreen), 0);
    EXPECT_EQ(kqb_numBrowsers(), 0);
    EXPECT_FALSE(kqb_init(initSettings()));  // and again
    kqb_shutdown();  // does not stop an engine it did not start
    EXPECT_TRUE(engine::EngineRunning());
    CefShutdown();
    EXPECT_EQ(engine::EngineThreadCount(), 0u);
}

TEST_P(Lifecycle, OperationsBeforeInitDoNothing) {
    kqb_setCallbacksEnabled(true);
    kqb_tick();
    EXPECT_EQ(kqb_createBrowser(kOffscreen), 0);
    EXPECT_EQ(kqb_numBrowsers(), 0);
    kqb_destroyAllBrowsers();
    kqb_goToURL(1, "http://example.test/", false);
    EXPECT_EQ(recorder().debugTexts(),
              std::vector<std::string>{"Tried to access invalid browser 1 in kqb_goToURL, command ignored"});
    // The engine still starts normally afterwards.
    ASSERT_TRUE(start());
    EXPECT_EQ(createReadyBrowser(), 1);
}

TEST_P(Lifecycle, OperationsAfterShutdownDoNothing) {
    ASSERT_TRUE(start());
    const int id = createReadyBrowser();
    ASSERT_NE(id, 0);
    kqb_shutdown();
    kqb_tick();
    EXPECT_EQ(kqb_createBrowser(kOffscreen), 0);
    EXPECT_EQ(kqb_numBrowsers(), 0);
    // The engine cannot start again in this process: no second start, and the call says so.
    EXPECT_FALSE(kqb_init(initSettings()));
    EXPECT_EQ(kqb_createBrowser(kOffscreen), 0);
    EXPECT_EQ(logCount("kqb_init: Started browser"), 1);
    recorder().reset();
    kqb_setDebugFunc(recordDebug);
    kqb_goToURL(id, "http://example.test/", false);
    EXPECT_EQ(recorder().debugTexts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Loop, Lifecycle, kBothLoopModes, loopModeName);

}  // namespace
