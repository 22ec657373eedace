// The Chromium backend's own classes, without a browser: the DevTools client's message handling,
// the frame decoding (premultiplied PNG alpha in every stored form, JPEG, refusals, newest frame
// only, frames reused once let go), whom the developer tools' relay listens to, how a reported
// server certificate is read, and what the browser's launch leaves the host (SIGPIPE, descriptors,
// profiles of killed engines).
#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "TestCertificates.h"
#include "src/core/base64.h"
#include "src/chromium/certificate.h"
#include "src/chromium/devtools_connection.h"
#include "src/chromium/frames.h"
#include "src/chromium/backend.h"
#include "src/chromium/page_scripts.h"
#include "src/chromium/tools_relay.h"

namespace {

using kqengine::DecodedFrame;
using kqengine::DevToolsConnection;
using kqengine::FrameFormat;
using kqengine::Json;

TEST(DevToolsMessages, MalformedOrUnexpectedMessagesAreIgnoredAndTheNextOneWorks) {
    DevToolsConnection connection;
    std::vector<std::string> events;
    connection.SetSessionHandler("", [&](const std::string& method, const Json& params) {
        // A handler that reads a field of the wrong type throws inside the library's JSON reader.
        if (method == "Odd.types") (void)params.at("n").get<int>();
        events.push_back(method + (params.empty() ? "" : " " + params.dump()));
    });
    connection.SetSessionHandler("S1", [&](const std::string& method, const Json&) { events.push_back("S1 " + method); });
    const char* const bad[] = {
        "", "not json", "[1,2]", "42", "{}", "{\"id\":\"x\"}", "{\"id\":99,\"result\":{}}", "{\"id\":-1}",
        "{\"method\":5}", "{\"method\":\"Odd.types\",\"params\":{\"n\":\"text\"}}", "{\"method\":\"No.handler\",\"sessionId\":\"S9\"}",
        "{\"method\":\"Params.notAnObject\",\"params\":[1]}", "{\"id\":1e400}", "\xff\xfe",
    };
    for (const char* text : bad) connection.HandleMessage(text);
    connection.HandleMessage("{\"method\":\"Page.good\",\"params\":{\"a\":1}}");
    connection.HandleMessage("{\"method\":\"Page.other\",\"sessionId\":\"S1\",\"params\":{}}");
    EXPECT_EQ(events, (std::vector<std::string>{"Params.notAnObject", "Page.good {\"a\":1}", "S1 Page.other"}));
    connection.RemoveSessionHandler("S1");
    connection.HandleMessage("{\"method\":\"Page.gone\",\"sessionId\":\"S1\"}");
    EXPECT_EQ(events.size(), 3u);
}

TEST(DevToolsMessages, CommandsWithoutABrowserFailAtOnce) {
    DevToolsConnection connection;
    std::string error;
    EXPECT_EQ(connection.Send("Browser.getVersion", Json::object(), "", [&](const kqengine::DevToolsReply& r) {
        EXPECT_FALSE(r.ok);
        error = r.error;
    }), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(connection.SendAndWait("Browser.getVersion", Json::object(), "", 1000).ok);
}

TEST(DevToolsMessages, AProgramThatCannotRunIsReported) {
    DevToolsConnection connection;
    std::string error;
    EXPECT_FALSE(connection.Launch("/nonexistent/browser", {}, &error));
    EXPECT_NE(error.find("/nonexistent/browser"), std::string::npos) << error;
    EXPECT_FALSE(connection.Connected());
}

// A browser that answers nothing and closes its pipe: pending commands fail, nothing hangs.
TEST(DevToolsMessages, ABrowserThatExitsFailsWhatIsPending) {
    DevToolsConnection connection;
    std::string error;
    ASSERT_TRUE(connection.Launch("/bin/sh", {"-c", "sleep 0.2"}, &error)) << error;
    std::atomic<bool> disconnected{false};
    connection.SetDisconnectHandler([&] { disconnected = true; });
    const kqengine::DevToolsReply reply = connection.SendAndWait("Browser.getVersion", Json::object(), "", 10000);
    EXPECT_FALSE(reply.ok);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!disconnected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(disconnected.load());
    connection.Stop(1000);
}

// Writing to a browser that closed its end of the pipe: the write fails, the host is not killed
// by SIGPIPE, and the host's own disposition of SIGPIPE stays as it was.
TEST(DevToolsMessages, WritingToABrowserThatClosedItsPipeLeavesSigpipeAlone) {
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);
    ASSERT_EQ(before.sa_handler, SIG_DFL) << "the test needs the default SIGPIPE action";
    DevToolsConnection connection;
    std::atomic<bool> closed{false};
    connection.SetSessionHandler("", [&](const std::string& method, const Json&) {
        if (method == "Input.closed") closed = true;
    });
    std::string error;
    // Closes its command pipe, says so, and lives on.
    ASSERT_TRUE(connection.Launch("/bin/sh", {"-c", "exec 3<&-; printf '{\"method\":\"Input.closed\"}\\000' >&4; sleep 60"},
                                  &error))
        << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(closed.load());
    connection.Send("Browser.getVersion", Json::object(), "", nullptr);
    connection.Stop(0);  // the writer has tried the command (and failed) before Stop returns

    struct sigaction after;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    sigset_t pending;
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// The browser gets its two pipes and nothing else of the host: not a socket the host listens on.
TEST(DevToolsMessages, TheBrowserHoldsNoOtherDescriptorOfTheHost) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);  // without close-on-exec, as a host may
    struct stat info;
    ASSERT_EQ(fstat(pair[0], &info), 0);
    DevToolsConnection connection;
    std::string error;
    ASSERT_TRUE(connection.Launch("/bin/sleep", {"60"}, &error)) << error;
    // Until the program runs, the child (and then the program's loader, which opens its libraries)
    // holds descriptors of its own for a moment: wait until only what it keeps is left.
    const std::string dir = "/proc/" + std::to_string(connection.Pid()) + "/fd";
    auto heldNow = [&] {
        std::vector<std::string> targets;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                char target[256];
                const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
                if (n > 0) targets.emplace_back(target, size_t(n));
            }
            closedir(d);
        }
        return targets;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> held = heldNow();
    while (held.size() != 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        held = heldNow();
    }
    EXPECT_EQ(held.size(), 5u) << ::testing::PrintToString(held);  // /dev/null three times and the two pipes
    for (const std::string& target : held) EXPECT_NE(target, "socket:[" + std::to_string(info.st_ino) + "]");
    EXPECT_EQ(fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
    connection.Stop(0);
    close(pair[0]);
    close(pair[1]);
}

// A profile "kq-chromium-<pid>-..." whose engine process is gone (and whose browser, named by its
// SingletonLock, is gone too) is removed by the next start; nothing else is.
TEST(ChromiumProfiles, ProfilesOfKilledEnginesAreRemovedByTheNextStart) {
    const char* outer = std::getenv("TMPDIR");
    const std::string saved = outer ? outer : "";
    std::string base = std::string(outer && *outer ? outer : "/tmp") + "/kq-profiles-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    const pid_t childPid = fork();
    if (childPid == 0) _exit(0);
    int status = 0;
    waitpid(childPid, &status, 0);
    const std::string gone = std::to_string(childPid), live = std::to_string(getpid());
    struct Profile {
        std::string name;
        std::string lock;  // SingletonLock target, "" for none
        bool stays;
    };
    const std::vector<Profile> profiles = {
        {"kq-chromium-" + gone + "-aB3dE5", "", false},
        {"kq-chromium-" + gone + "-fG7hI9", "somehost-" + gone, false},
        {"kq-chromium-" + gone + "-jK1lM3", "somehost-" + live, true},  // its browser still runs
        {"kq-chromium-" + live + "-nO5pQ7", "", true},
        {"kq-chromium-rS9tU1", "", true},  // carries no owner
        {"other-" + gone + "-vW3xY5", "", true},
    };
    for (const Profile& p : profiles) {
        const std::string dir = base + "/" + p.name;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/Default").c_str(), 0700), 0);
        std::ofstream(dir + "/Default/Cookies") << "cookie";
        if (!p.lock.empty()) {
            ASSERT_EQ(symlink(p.lock.c_str(), (dir + "/SingletonLock").c_str()), 0);
        }
    }
    // A stand-in browser that notes the profile it was given and answers nothing.
    const std::string program = base + "/browser.sh";
    std::ofstream(program) << "#!/bin/sh\nfor a; do case $a in --user-data-dir=*) echo \"${a#--user-data-dir=}\" > "
                           << base << "/seen;; esac; done\n";
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);

    setenv("TMPDIR", base.c_str(), 1);
    kqengine::ChromiumOptions options;
    options.program = program;
    std::string error;
    EXPECT_EQ(kqengine::ChromiumPageBackend::Start(options, &error), nullptr);
    if (outer)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");

    for (const Profile& p : profiles)
        EXPECT_EQ(access((base + "/" + p.name).c_str(), F_OK) == 0, p.stays) << p.name;
    // The profile it made carries this process's id, and went with the failed start.
    std::string seen;
    std::ifstream(base + "/seen") >> seen;
    EXPECT_EQ(seen.rfind(base + "/kq-chromium-" + live + "-", 0), 0u) << seen;
    EXPECT_NE(access(seen.c_str(), F_OK), 0);
    const std::string cleanup = "rm -rf '" + base + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

// The profile Chromium starts with says no to Chromium's own look into failed loads: a new profile,
// and a kept one without losing what its preferences hold; preferences that are not JSON are left
// as they are.
TEST(ChromiumProfiles, ErrorDiagnosticsAreOffInNewAndKeptProfiles) {
    const char* outer = std::getenv("TMPDIR");
    std::string base = std::string(outer && *outer ? outer : "/tmp") + "/kq-prefs-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    // A stand-in browser that copies the preferences it was given and answers nothing.
    const std::string program = base + "/browser.sh";
    std::ofstream(program) << "#!/bin/sh\nfor a; do case $a in --user-data-dir=*) cp \"${a#--user-data-dir=}/Default/"
                           << "Preferences\" " << base << "/seen;; esac; done\n";
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    const nlohmann::json off = {{"alternate_error_pages", {{"enabled", false}}}};
    struct Case {
        const char* name;
        const char* kept;  // the kept profile's preferences; null: a new profile
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"new", nullptr, off.dump()},
        {"kept", R"({"intl":{"accept_languages":"fr"},"alternate_error_pages":{"enabled":true,"x":1}})",
         nlohmann::json({{"intl", {{"accept_languages", "fr"}}}, {"alternate_error_pages", {{"enabled", false}, {"x", 1}}}})
             .dump()},
        {"kept, odd section", R"({"alternate_error_pages":5})", off.dump()},
        {"kept, not JSON", "{not json", "{not json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kqengine::ChromiumOptions options;
        options.program = program;
        if (c.kept) {
            options.user_data_dir = base + "/kept";
            ASSERT_EQ(system(("rm -rf '" + options.user_data_dir + "' && mkdir -p '" + options.user_data_dir +
                              "/Default'").c_str()),
                      0);
            std::ofstream(options.user_data_dir + "/Default/Preferences") << c.kept;
        }
        unlink((base + "/seen").c_str());
        std::string error;
        EXPECT_EQ(kqengine::ChromiumPageBackend::Start(options, &error), nullptr);
        std::ifstream in(base + "/seen");
        std::stringstream seen;
        seen << in.rdbuf();
        const nlohmann::json parsed = nlohmann::json::parse(seen.str(), nullptr, false);
        EXPECT_EQ(parsed.is_discarded() ? seen.str() : parsed.dump(), c.expected);
    }
    EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

// The tools relay hears only the frontend's own top document, and only messages shaped as commands.
// What the backend evaluates is each script called with its arguments: that call parses too.
TEST(PageScripts, TheSourcesTheBackendEvaluatesParse) {
    DevToolsConnection connection;
    kqengine::ToolsRelay relay(connection, "__kqt_test", [] { return std::string(); });
    const struct {
        const char* name;
        std::string source;
    } sources[] = {
        {"bridge", kqengine::BridgeScript("__kqb_test", Json::array({Json::array({"_kqb_event", {"Invalid arguments"}})}),
                                          {{"calls", 1024}, {"bytes", 8388608}, {"refillMs", 8000}, {"dropPrefix", "#dropped "}})},
        {"helper", kqengine::HelperScript("__kqh_test")},
        {"tools", relay.FrontendScript()},
    };
    for (const auto& s : sources) {
        char path[] = "/tmp/kq-page-script-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, s.source.data(), s.source.size()), static_cast<ssize_t>(s.source.size()));
        close(fd);
        const std::string check = std::string("node --check ") + path + " 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << s.name << ":\n" << s.source;
        unlink(path);
    }
}

TEST(ToolsRelay, HearsOnlyCommandsOfTheFrontendsTopDocument) {
    DevToolsConnection connection;  // no browser: whatever the relay sends fails at once
    auto relay = std::make_shared<kqengine::ToolsRelay>(connection, "__kqt_test", [] { return std::string("T"); });
    relay->SetFrontend("S", "F");
    auto context = [](int id, const char* origin, const char* frame, bool isDefault) {
        return Json{{"id", id}, {"origin", origin}, {"auxData", {{"frameId", frame}, {"isDefault", isDefault}}}};
    };
    relay->ContextCreated(context(5, "devtools://devtools", "F", true));
    relay->ContextCreated(context(6, "devtools://devtools", "child-frame", true));  // not the top document
    relay->ContextCreated(context(7, "devtools://devtools", "F", false));           // an isolated world
    const std::string command = R"({"id":1,"method":"DOM.getDocument","params":{}})";
    const struct {
        int context;
        std::string payload;
        bool heard;
    } cases[] = {
        {5, command, true},
        {5, R"({"id":2,"method":"Runtime.enable"})", true},
        {6, command, false},
        {7, command, false},
        {0, command, false},
        {5, "not json", false},
        {5, R"({"method":"DOM.getDocument"})", false},
        {5, R"({"id":"3","method":"DOM.getDocument"})", false},
        {5, R"({"id":3,"method":"DOM.getDocument","params":[]})", false},
        {5, R"({"id":3,"method":"DOM.getDocument","sessionId":7})", false},
    };
    int heard = 0, refused = 0;
    for (const auto& c : cases) {
        relay->FromFrontend(c.context, c.payload);
        heard += c.heard;
        refused += !c.heard;
        const kqengine::ToolsTraffic traffic = relay->Traffic();
        int commands = 0;
        for (const auto& m : traffic.commands) commands += m.second;
        EXPECT_EQ(commands, heard) << c.payload << " from context " << c.context;
        EXPECT_EQ(traffic.refused, refused) << c.payload << " from context " << c.context;
    }
    // A new top document of another origin (the tools page navigated away) is not heard either.
    relay->ContextCreated(context(8, "http://kqb.localhost", "F", true));
    relay->FromFrontend(8, command);
    relay->FromFrontend(5, command);
    EXPECT_EQ(relay->Traffic().refused, refused + 2);
    relay->Stop();
    relay->ContextCreated(context(9, "devtools://devtools", "F", true));
    relay->FromFrontend(9, command);
    EXPECT_EQ(relay->Traffic().commands["DOM.getDocument"], 1);  // nothing is heard after the stop
}

// How a test picture is stored: RGBA unless said otherwise; |trns| makes that RGB colour transparent.
struct PngForm {
    uint8_t color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    bool interlaced = false;
    const uint8_t* trns = nullptr;
};

// |pixels| in the picture's own layout (RGBA, RGB or grey bytes, as |form| says).
std::string EncodePng(const std::vector<uint8_t>& pixels, int width, int height, PngForm form = {}) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = form.color_type;
    ihdr.interlace_method = form.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
    spng_set_ihdr(ctx, &ihdr);
    if (form.trns) {
        spng_trns trns{};
        trns.red = form.trns[0];
        trns.green = form.trns[1];
        trns.blue = form.trns[2];
        spng_set_trns(ctx, &trns);
    }
    std::string out;
    if (spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t len = 0;
        int err = 0;
        void* png = spng_get_png_buffer(ctx, &len, &err);
        if (png) out.assign(static_cast<char*>(png), len);
        free(png);
    }
    spng_ctx_free(ctx);
    return out;
}

using Px = std::array<int, 4>;

// The rule written out plainly: RGBA, premultiplied or straight, to BGRA with straight alpha.
Px StraightBgra(const uint8_t* rgba, bool premultiplied) {
    const int a = rgba[3];
    if (!premultiplied) return {rgba[2], rgba[1], rgba[0], a};
    if (a == 0) return {0, 0, 0, 0};
    auto c = [a](int v) { return std::min(255, (v * 255 + a / 2) / a); };
    return {c(rgba[2]), c(rgba[1]), c(rgba[0]), a};
}

Px PixelOf(const DecodedFrame& f, size_t i) {
    return {f.bgra[i * 4], f.bgra[i * 4 + 1], f.bgra[i * 4 + 2], f.bgra[i * 4 + 3]};
}

TEST(ScreencastFrames, PngWithPremultipliedAlphaBecomesStraightBgra) {
    // Pixels as a screencast carries them: (255,128,0) at a quarter arrives as (64,32,0,64).
    struct Case { uint8_t in[4]; uint8_t bgra[4]; } cases[] = {
        {{64, 32, 0, 64}, {0, 128, 255, 64}},
        {{10, 20, 30, 255}, {30, 20, 10, 255}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{9, 9, 9, 0}, {0, 0, 0, 0}},       // colour without coverage is none
        {{200, 0, 0, 100}, {0, 0, 255, 100}},  // over-bright after division is clamped
        {{1, 1, 1, 2}, {128, 128, 128, 2}},
    };
    std::vector<uint8_t> rgba;
    for (const Case& c : cases) rgba.insert(rgba.end(), c.in, c.in + 4);
    const int width = static_cast<int>(std::size(cases));
    DecodedFrame frame;
    ASSERT_TRUE(kqengine::DecodeScreencastFrame(FrameFormat::kPng, EncodePng(rgba, width, 1), 100, &frame));
    ASSERT_EQ(frame.width, width);
    ASSERT_EQ(frame.height, 1);
    for (int i = 0; i < width; ++i)
        EXPECT_EQ(std::vector<uint8_t>(frame.bgra.begin() + i * 4, frame.bgra.begin() + i * 4 + 4),
                  std::vector<uint8_t>(cases[i].bgra, cases[i].bgra + 4)) << i;
}

// Every colour value under every alpha, so that the fast division is checked against the plain
// one for all of them; each row has one alpha, the opaque row takes the swap alone.
TEST(ScreencastFrames, EveryColourUnderEveryAlphaFollowsThePlainRule) {
    std::vector<uint8_t> rgba;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) rgba.insert(rgba.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c / 2), uint8_t(a)});
    const std::string png = EncodePng(rgba, 256, 256);
    for (bool premultiplied : {true, false}) {
        SCOPED_TRACE(premultiplied ? "premultiplied" : "straight");
        DecodedFrame frame;
        ASSERT_TRUE(kqengine::DecodePicture(FrameFormat::kPng, png, 256, premultiplied, &frame));
        ASSERT_EQ(frame.bgra.size(), rgba.size());
        for (size_t i = 0; i < rgba.size() / 4; ++i)
            ASSERT_EQ(PixelOf(frame, i), StraightBgra(&rgba[i * 4], premultiplied)) << "c " << i % 256 << " a " << i / 256;
    }
}

// Rows of widths on both sides of the conversion's steps, mostly opaque with translucent and
// transparent pixels strewn in, and the other forms a picture may be stored in.
TEST(ScreencastFrames, RowsOfAnyWidthAndEveryStoredFormConvertExactly) {
    const uint8_t key[3] = {10, 20, 30};
    const struct Form {
        const char* name;
        PngForm form;
        int channels;
    } forms[] = {
        {"rgba", {}, 4},
        {"rgba interlaced", {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, true, nullptr}, 4},
        {"rgb", {SPNG_COLOR_TYPE_TRUECOLOR, false, nullptr}, 3},
        {"rgb interlaced", {SPNG_COLOR_TYPE_TRUECOLOR, true, nullptr}, 3},
        {"rgb with a transparent colour", {SPNG_COLOR_TYPE_TRUECOLOR, false, key}, 3},
        {"grey", {SPNG_COLOR_TYPE_GRAYSCALE, false, nullptr}, 1},
    };
    std::mt19937 rng(7);
    for (const Form& form : forms)
        for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 63, 64, 65, 71, 129}) {
            const int height = 3;
            SCOPED_TRACE(std::string(form.name) + " width " + std::to_string(width));
            std::vector<uint8_t> stored(static_cast<size_t>(width) * height * form.channels);
            for (auto& b : stored) b = static_cast<uint8_t>(rng());
            // What the picture holds as straight RGBA, before the decoder's own conversion.
            std::vector<uint8_t> rgba;
            for (size_t i = 0; i < stored.size(); i += form.channels) {
                uint8_t* p = &stored[i];
                if (form.channels == 4) {
                    const unsigned pick = rng() % 8;
                    p[3] = pick == 0 ? 0 : pick == 1 ? static_cast<uint8_t>(rng()) : 255;
                    rgba.insert(rgba.end(), {p[0], p[1], p[2], p[3]});
                } else if (form.channels == 3) {
                    if (form.form.trns && rng() % 4 == 0) std::copy(key, key + 3, p);
                    const bool keyed = form.form.trns && std::equal(key, key + 3, p);
                    rgba.insert(rgba.end(), {p[0], p[1], p[2], uint8_t(keyed ? 0 : 255)});
                } else {
                    rgba.insert(rgba.end(), {p[0], p[0], p[0], 255});
                }
            }
            const std::string png = EncodePng(stored, width, height, form.form);
            ASSERT_FALSE(png.empty());
            for (bool premultiplied : {true, false}) {
                DecodedFrame frame;
                ASSERT_TRUE(kqengine::DecodePicture(FrameFormat::kPng, png, 1000, premultiplied, &frame));
                ASSERT_EQ(frame.width, width);
                ASSERT_EQ(frame.height, height);
                ASSERT_EQ(frame.bgra.size(), rgba.size());
                for (size_t i = 0; i < rgba.size() / 4; ++i)
                    ASSERT_EQ(PixelOf(frame, i), StraightBgra(&rgba[i * 4], premultiplied))
                        << (premultiplied ? "premultiplied" : "straight") << " pixel " << i % width << "," << i / width;
            }
        }
}

// A frame is decoded into memory that held an earlier picture: it then holds the new one alone.
TEST(ScreencastFrames, AFrameDecodedAgainHoldsOnlyTheNewPicture) {
    const std::vector<uint8_t> big(40 * 30 * 4, 200);
    const std::vector<uint8_t> small_rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    DecodedFrame frame;
    ASSERT_TRUE(kqengine::DecodeScreencastFrame(FrameFormat::kPng, EncodePng(big, 40, 30), 100, &frame));
    ASSERT_TRUE(kqengine::DecodeScreencastFrame(
        FrameFormat::kPng, EncodePng(small_rgb, 3, 2, {SPNG_COLOR_TYPE_TRUECOLOR, false, nullptr}), 100, &frame));
    EXPECT_EQ(frame.width, 3);
    EXPECT_EQ(frame.height, 2);
    EXPECT_EQ(frame.bgra, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255, 15, 14, 13,
                                                255, 18, 17, 16, 255}));
}

TEST(ScreencastFrames, JpegDecodesToOpaqueBgra) {
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) { rgb[i] = 200; rgb[i + 1] = 100; rgb[i + 2] = 50; }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle, rgb.data(), 16, 16 * 3, 16, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    const std::string encoded(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    DecodedFrame frame;
    ASSERT_TRUE(kqengine::DecodeScreencastFrame(FrameFormat::kJpeg, encoded, 100, &frame));
    ASSERT_EQ(frame.width, 16);
    EXPECT_NEAR(frame.bgra[0], 50, 3);
    EXPECT_NEAR(frame.bgra[1], 100, 3);
    EXPECT_NEAR(frame.bgra[2], 200, 3);
    EXPECT_EQ(frame.bgra[3], 255);
}

TEST(ScreencastFrames, DataThatIsNotAPictureOrTooLargeIsRefused) {
    const std::vector<uint8_t> rgba(40 * 10 * 4, 255);
    const std::string png = EncodePng(rgba, 40, 10);
    DecodedFrame frame;
    EXPECT_TRUE(kqengine::DecodeScreencastFrame(FrameFormat::kPng, png, 40, &frame));
    EXPECT_FALSE(kqengine::DecodeScreencastFrame(FrameFormat::kPng, png, 39, &frame));
    EXPECT_FALSE(kqengine::DecodeScreencastFrame(FrameFormat::kPng, png.substr(0, png.size() / 2), 100, &frame));
    EXPECT_FALSE(kqengine::DecodeScreencastFrame(FrameFormat::kPng, "not a picture", 100, &frame));
    EXPECT_FALSE(kqengine::DecodeScreencastFrame(FrameFormat::kJpeg, png, 100, &frame));
    EXPECT_FALSE(kqengine::DecodeScreencastFrame(FrameFormat::kJpeg, "", 100, &frame));
}

// A zoomed page's frames are resampled to the view: sizes as asked, flat areas and hard edges kept
// where they lie, the same size copied exactly.
TEST(ScreencastFrames, ScalingKeepsColoursAndWhereEdgesLie) {
    // Left half red, right half blue, opaque; 10 x 4.
    DecodedFrame in;
    in.width = 10;
    in.height = 4;
    in.sequence = 7;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const bool left = x < 5;
            in.bgra.insert(in.bgra.end(), {uint8_t(left ? 0 : 255), 0, uint8_t(left ? 255 : 0), 255});
        }
    auto px = [](const DecodedFrame& f, int x, int y) {
        const uint8_t* p = &f.bgra[(static_cast<size_t>(y) * f.width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    const std::vector<int> red{0, 0, 255, 255}, blue{255, 0, 0, 255};
    const struct {
        int width, height;
    } sizes[] = {{10, 4}, {12, 5}, {25, 9}, {7, 3}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        DecodedFrame out;
        kqengine::ScaleFrame(in, size.width, size.height, &out);
        ASSERT_EQ(out.width, size.width);
        ASSERT_EQ(out.height, size.height);
        ASSERT_EQ(out.bgra.size(), static_cast<size_t>(size.width) * size.height * 4);
        EXPECT_EQ(out.sequence, 7u);
        for (int y = 0; y < size.height; ++y) {
            EXPECT_EQ(px(out, 0, y), red);
            EXPECT_EQ(px(out, size.width - 1, y), blue);
            // Away from the edge (a source pixel's width on each side) the halves stay flat.
            const double scale = size.width / 10.0;
            for (int x = 0; x < size.width; ++x) {
                const double centre = (x + 0.5) / scale;
                if (centre < 4.5) {
                    EXPECT_EQ(px(out, x, y), red) << x;
                }
                if (centre > 5.5) {
                    EXPECT_EQ(px(out, x, y), blue) << x;
                }
            }
        }
        if (size.width == in.width && size.height == in.height) {
            EXPECT_EQ(out.bgra, in.bgra);
        }
    }
}

TEST(ScreencastFrames, DecoderHandsOnTheNewestFrameAndNothingAfterStop) {
    const std::vector<uint8_t> rgba(256 * 256 * 4, 128);
    const std::string base64 = [&] {
        const std::string png = EncodePng(rgba, 256, 256);
        return kqengine::Base64Encode(png.data(), png.size());
    }();
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint64_t> delivered;
    kqengine::FrameDecoder decoder(FrameFormat::kPng, 1000, [&](std::shared_ptr<DecodedFrame> f) {
        std::lock_guard<std::mutex> lock(m);
        delivered.push_back(f->sequence);
        cv.notify_all();
    });
    decoder.Push("bad base64 !", 1);
    for (uint64_t seq = 2; seq <= 200; ++seq) decoder.Push(base64, seq);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !delivered.empty() && delivered.back() == 200; }));
        for (size_t i = 1; i < delivered.size(); ++i) EXPECT_LT(delivered[i - 1], delivered[i]);
    }
    EXPECT_LE(decoder.decoded(), 199u);
    decoder.Stop();
    const size_t after_stop = delivered.size();
    decoder.Push(base64, 201);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a delivery that must not come
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(delivered.size(), after_stop);
}

// Frames come from a pool: one still held is never decoded into, one let go is, and frames
// outlive their decoder.
TEST(ScreencastFrames, DecoderReusesAFrameOnlyOnceItIsLetGo) {
    auto base64 = [](uint8_t value) {
        const std::string png = EncodePng(std::vector<uint8_t>(64 * 32 * 3, value), 64, 32,
                                          {SPNG_COLOR_TYPE_TRUECOLOR, false, nullptr});
        return kqengine::Base64Encode(png.data(), png.size());
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::shared_ptr<DecodedFrame>> held;  // between deliveries, read without the lock
    auto decoder = std::make_unique<kqengine::FrameDecoder>(FrameFormat::kPng, 1000, [&](std::shared_ptr<DecodedFrame> f) {
        std::lock_guard<std::mutex> lock(m);
        held.push_back(std::move(f));
        cv.notify_all();
    }, 1);
    auto decode = [&](uint8_t value, uint64_t sequence) {
        decoder->Push(base64(value), sequence);
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return held.size() == sequence; });
    };
    auto holds = [](const DecodedFrame& f, uint8_t value) {
        if (f.width != 64 || f.height != 32 || f.bgra.size() != 64 * 32 * 4) return false;
        for (size_t i = 0; i < f.bgra.size(); ++i)
            if (f.bgra[i] != (i % 4 == 3 ? 255 : value)) return false;
        return true;
    };
    ASSERT_TRUE(decode(10, 1));
    ASSERT_TRUE(decode(20, 2));
    EXPECT_NE(held[0].get(), held[1].get());
    EXPECT_TRUE(holds(*held[0], 10));
    const DecodedFrame* first = held[0].get();
    const uint8_t* first_pixels = held[0]->bgra.data();
    held[0] = nullptr;
    ASSERT_TRUE(decode(30, 3));
    EXPECT_EQ(held[2].get(), first);
    EXPECT_EQ(held[2]->bgra.data(), first_pixels);
    EXPECT_TRUE(holds(*held[1], 20));
    EXPECT_TRUE(holds(*held[2], 30));
    decoder.reset();
    EXPECT_TRUE(holds(*held[2], 30));
    held.clear();
}

// A certificate as Chromium reports it (DER in Base64): the subject's common name and the end of
// its validity in UTC; what is not a certificate is refused.
TEST(ServerCertificates, CommonNameAndExpiryAreRead) {
    struct Case { const char* commonName; const char* notAfter; int year, month, day, hour, minute; };
    const Case cases[] = {
        {"probe.example", "20210305000000Z", 2021, 3, 5, 0, 0},
        {"gr\xc3\xbc\xc3\x9f.example", "20301231235959Z", 2030, 12, 31, 23, 59},
        {"", "20280123150000Z", 2028, 1, 23, 15, 0},  // a subject without a common name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notAfter);
        const chromiumtest::TestCertificate made = chromiumtest::makeSelfSigned(c.commonName, c.notAfter);
        ASSERT_TRUE(made.ok);
        kqengine::CertificateData read;
        ASSERT_TRUE(kqengine::ReadCertificate(kqengine::Base64Encode(made.der.data(), made.der.size()), &read));
        EXPECT_EQ(read.subject_common_name, c.commonName);
        EXPECT_EQ(read.issuer_common_name, c.commonName);
        EXPECT_EQ(read.valid_expiry.year, c.year);
        EXPECT_EQ(read.valid_expiry.month, c.month);
        EXPECT_EQ(read.valid_expiry.day_of_month, c.day);
        EXPECT_EQ(read.valid_expiry.hour, c.hour);
        EXPECT_EQ(read.valid_expiry.minute, c.minute);
    }
    kqengine::CertificateData untouched;
    for (const std::string& text : {std::string(), std::string("not base64!"), kqengine::Base64Encode("abc", 3)})
        EXPECT_FALSE(kqengine::ReadCertificate(text, &untouched)) << text;
}

}  // namespace
