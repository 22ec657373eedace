// The page bridge: _kqb_event in every page's JavaScript reaching the host's JavaScript callback,
// and the host's switches reaching the engine's command line.
#include "BridgeTestSupport.h"
#include "src/bridge/render.h"

namespace bridgetest {
namespace {

using hosttest::recorder;

class PageBridgeTest : public BridgeTest {};

TEST_P(PageBridgeTest, CallReachesTheHostWithIdNumberTextAndLength) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    const auto result = script(id, "_kqb_event(5, 'hello')");
    ASSERT_TRUE(result.ran);
    EXPECT_FALSE(result.threw);
    ASSERT_TRUE(waitJS(1));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, id);
    EXPECT_EQ(calls[0].callbackId, 5);
    EXPECT_TRUE(calls[0].data == "hello");
    EXPECT_EQ(calls[0].length, 5);
    // Page messages arrive on the engine's UI thread: the host's own thread inside kqb_tick in
    // single-threaded mode.
    EXPECT_EQ(calls[0].thread == std::this_thread::get_id(), !multiThreaded());
}

TEST_P(PageBridgeTest, LengthCountsUtf8Bytes) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    struct Case { const char* script; const char* text; int length; } cases[] = {
        {"_kqb_event(1, 'h\xc3\xa9ll')", "h\xc3\xa9ll", 5},             // four characters, one of two bytes
        {"_kqb_event(2, '\\u20ac')", "\xe2\x82\xac", 3},                // one character of three bytes
        {"_kqb_event(3, '\\uD83D\\uDE00!')", "\xf0\x9f\x98\x80!", 5},   // outside the 16-bit plane
        {"_kqb_event(4, '')", "", 0},
    };
    for (const auto& c : cases) ASSERT_FALSE(script(id, c.script).threw) << c.script;
    ASSERT_TRUE(waitJS(4));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].script);
        EXPECT_EQ(calls[i].callbackId, static_cast<int>(i) + 1);
        EXPECT_TRUE(calls[i].data == cases[i].text);
        EXPECT_EQ(calls[i].length, cases[i].length);
    }
}

// A page's strings are UTF-16 and may hold a surrogate without its partner: the one conversion to
// UTF-8 makes each such unit one U+FFFD and keeps the rest of the text.
TEST_P(PageBridgeTest, UnpairedSurrogatesBecomeOneReplacementEach) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    const std::string R = "\xef\xbf\xbd";
    struct Case { const char* script; std::string text; } cases[] = {
        {"_kqb_event(4, '\\uD800')", R},
        {"_kqb_event(11, '\\uD800\\u0041')", R + "A"},
        {"_kqb_event(12, 'a\\uDC00b')", "a" + R + "b"},
        {"_kqb_event(13, '\\uDE00\\uD83D')", R + R},                          // a pair the wrong way round
        {"_kqb_event(14, '\\uD83D\\uD83D\\uDE00.')", R + "\xf0\x9f\x98\x80."},  // a high one, then a pair
        {"_kqb_event(15, 'x\\uDBFF')", "x" + R},                                  // at the end
    };
    for (const auto& c : cases) ASSERT_FALSE(script(id, c.script).threw) << c.script;
    ASSERT_TRUE(waitJS(std::size(cases)));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(cases[i].script);
        EXPECT_TRUE(calls[i].data == cases[i].text.c_str()) << calls[i].data.value;
        EXPECT_EQ(calls[i].length, static_cast<int>(cases[i].text.size()));
    }
}

TEST_P(PageBridgeTest, TooFewArgumentsThrowAndSendNothing) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    for (const char* call : {"_kqb_event(5)", "_kqb_event()"}) {
        const auto result = script(id, call);
        EXPECT_TRUE(result.threw) << call;
        EXPECT_EQ(result.exception, "Invalid arguments") << call;
    }
    // Messages arrive in order, so once this one is here the calls above would have been too.
    ASSERT_FALSE(script(id, "_kqb_event(9, 'after')").threw);
    ASSERT_TRUE(waitJS(1));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].callbackId, 9);
}

TEST_P(PageBridgeTest, ExtraArgumentsAreIgnoredAndTypesNotChecked) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    ASSERT_FALSE(script(id, "_kqb_event(7, 'two', 'three', 4)").threw);
    // A string where the number belongs gives 0, a number where the text belongs an empty text.
    ASSERT_FALSE(script(id, "_kqb_event('8', 8)").threw);
    ASSERT_FALSE(script(id, "_kqb_event(-2147483648, \"q\\\"uote\")").threw);
    ASSERT_TRUE(waitJS(3));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].callbackId, 7);
    EXPECT_TRUE(calls[0].data == "two");
    EXPECT_EQ(calls[0].length, 3);
    EXPECT_EQ(calls[1].callbackId, 0);
    EXPECT_TRUE(calls[1].data == "");
    EXPECT_EQ(calls[1].length, 0);
    EXPECT_EQ(calls[2].callbackId, -2147483647 - 1);
    EXPECT_TRUE(calls[2].data == "q\"uote");
}

TEST_P(PageBridgeTest, GateAndMissingCallbackDropMessagesForGood) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    kqb_setCallbacksEnabled(false);
    ASSERT_FALSE(script(id, "_kqb_event(1, 'gated')").threw);
    ASSERT_TRUE(flushUI());  // handled while the gate is shut
    kqb_setCallbacksEnabled(true);
    kqb_registerJSCallback(id, nullptr);
    ASSERT_FALSE(script(id, "_kqb_event(2, 'no callback')").threw);
    ASSERT_TRUE(flushUI());
    kqb_registerJSCallback(id, hosttest::recordJS);
    ASSERT_FALSE(script(id, "_kqb_event(3, 'delivered')").threw);
    ASSERT_TRUE(waitJS(1));
    // Let anything held back show up before the count is checked.
    ASSERT_FALSE(script(id, "_kqb_event(4, 'last')").threw);
    ASSERT_TRUE(waitJS(2));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].callbackId, 3);
    EXPECT_EQ(calls[1].callbackId, 4);
}

// A page backend whose calls reach the function later learns its argument check by calling it
// with too few: _kqb_event throws at 0 and 1 arguments, and the call at 2 that it accepts reaches
// nobody.
TEST_P(PageBridgeTest, ArgumentCheckIsLearnedWithoutSendingAnything) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    std::vector<std::string> texts;
    ASSERT_TRUE(hosttest::engine::RunOnThread(TID_UI, [&] {
        CefRefPtr<CefV8Context> context = kqengine::FrameV8Context(engineBrowser(id)->GetMainFrame());
        if (context)
            texts = kqengine::TooFewArgumentsTexts(context, context->GetGlobal()->GetValue("_kqb_event"), 8);
    }));
    EXPECT_EQ(texts, (std::vector<std::string>{"Invalid arguments", "Invalid arguments"}));
    // Messages arrive in order, so once this one is here the probe's would have been too.
    ASSERT_FALSE(script(id, "_kqb_event(9, 'after')").threw);
    ASSERT_TRUE(waitJS(1));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].callbackId, 9);
}

TEST_P(PageBridgeTest, OtherMessagesAreNotHandled) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    EXPECT_FALSE(kqengine::testing::DeliverToClient(engineBrowser(id), "kqb_other", 1, "x"));
    EXPECT_TRUE(kqengine::testing::DeliverToClient(engineBrowser(id), "kqb_event", 6, "direct"));
    ASSERT_TRUE(waitJS(1));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].callbackId, 6);
    EXPECT_TRUE(calls[0].data == "direct");
}

TEST_P(PageBridgeTest, FunctionIsReadOnlyHiddenAndPermanent) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    auto property = kqengine::testing::InspectMainFrameGlobal(engineBrowser(id), "_kqb_event");
    EXPECT_TRUE(property.function);
    EXPECT_EQ(property.function_name, "_kqb_event");
    EXPECT_FALSE(property.enumerable);
    EXPECT_FALSE(kqengine::testing::DeleteMainFrameGlobal(engineBrowser(id), "_kqb_event"));
    ASSERT_FALSE(script(id, "_kqb_event = 0; other = 1").threw);
    property = kqengine::testing::InspectMainFrameGlobal(engineBrowser(id), "_kqb_event");
    EXPECT_TRUE(property.function);
    // A page's own globals behave normally, so the checks above can tell the difference.
    auto other = kqengine::testing::InspectMainFrameGlobal(engineBrowser(id), "other");
    EXPECT_TRUE(other.present);
    EXPECT_TRUE(other.enumerable);
    EXPECT_TRUE(kqengine::testing::DeleteMainFrameGlobal(engineBrowser(id), "other"));
    ASSERT_FALSE(script(id, "_kqb_event(1, 'still')").threw);
    ASSERT_TRUE(waitJS(1));
}

TEST_P(PageBridgeTest, EveryNewDocumentGetsItsOwnFunction) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    ASSERT_FALSE(script(id, "_kqb_event(1, 'first document')").threw);
    ASSERT_TRUE(kqengine::testing::NewMainFrameContext(engineBrowser(id)));
    ASSERT_FALSE(script(id, "_kqb_event(2, 'second document')").threw);
    const int second = readyBrowser();
    ASSERT_NE(second, 0);
    kqb_registerJSCallback(second, hosttest::recordJS);
    ASSERT_TRUE(kqengine::testing::NewMainFrameContext(engineBrowser(second)));
    ASSERT_FALSE(kqengine::testing::RunMainFrameScript(engineBrowser(second), "_kqb_event(3, 'b')").threw);
    ASSERT_TRUE(waitJS(3));
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].id, id);
    EXPECT_EQ(calls[1].id, id);
    EXPECT_EQ(calls[2].id, second);
}

TEST_P(PageBridgeTest, HostScriptCanCallTheBridge) {
    const int id = startWithPage();
    ASSERT_NE(id, 0);
    kqb_evalJS(id, "_kqb_event(11, 'from kqb_evalJS')", "http://script.test/x.js");
    kqb_evalJS(id, "_kqb_event(12)", nullptr);  // throws in the page; nothing is sent
    kqb_evalJS(id, "_kqb_event(13, 'last')", nullptr);
    ASSERT_TRUE(waitJS(2));
    ASSERT_TRUE(flushUI());
    const auto calls = jsCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].callbackId, 11);
    EXPECT_TRUE(calls[0].data == "from kqb_evalJS");
    EXPECT_EQ(calls[1].callbackId, 13);
}

TEST_P(PageBridgeTest, SwitchesReachTheCommandLineInOrderWithDuplicates) {
    ASSERT_TRUE(start({"--first", "--second=2", "--first"}));
    kqb_addCLISwitch("--too-late");
    const std::vector<std::string> switches = kqengine::testing::GetInitRecord().switches;
    std::vector<std::string> ours;
    for (const std::string& s : switches)
        if (s == "--first" || s == "--second=2" || s == "--too-late") ours.push_back(s);
    EXPECT_EQ(ours, (std::vector<std::string>{"--first", "--second=2", "--first"}));
}

INSTANTIATE_TEST_SUITE_P(Loop, PageBridgeTest, hosttest::kBothLoopModes, hosttest::loopModeName);

}  // namespace
}  // namespace bridgetest
