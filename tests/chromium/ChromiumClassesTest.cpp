// The Chromium backend's own classes, without a browser: the DevTools client's message handling,
// the frame decoding (premultiplied PNG alpha, JPEG, refusals, newest frame only), whom the
// developer tools' relay listens to and how a reported server certificate is read.
#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "TestCertificates.h"
#include "src/base64.h"
#include "src/chromium_certificate.h"
#include "src/chromium_devtools.h"
#include "src/chromium_frames.h"
#include "src/chromium_tools.h"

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

// The tools relay hears only the frontend's own top document, and only messages shaped as commands.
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

std::string EncodePng(const std::vector<uint8_t>& rgba, int width, int height) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    std::string out;
    if (spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t len = 0;
        int err = 0;
        void* png = spng_get_png_buffer(ctx, &len, &err);
        if (png) out.assign(static_cast<char*>(png), len);
        free(png);
    }
    spng_ctx_free(ctx);
    return out;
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
