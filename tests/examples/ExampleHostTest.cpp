// Runs the example host against the library and reads back the PNG it wrote.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "PngWriter.h"

namespace {

struct Png {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // top row first
};

bool readPng(const std::string& path, Png& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

TEST(ExampleHost, PngWriterTurnsBottomUpRowsOver) {
    // Two rows of three pixels, bottom row first: the bottom row is red, the top row blue.
    std::vector<unsigned char> frame(2 * 3 * 4, 0);
    for (int x = 0; x < 3; ++x) {
        frame[size_t(x) * 4 + 0] = 255;
        frame[size_t(x) * 4 + 3] = 255;
        frame[size_t(3 + x) * 4 + 2] = 255;
        frame[size_t(3 + x) * 4 + 3] = 128;
    }
    char dir[] = "/tmp/kq-png-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/rows.png";
    std::string error;
    ASSERT_TRUE(writeBottomUpRgbaPng(path, frame.data(), 3, 2, error)) << error;
    Png image;
    ASSERT_TRUE(readPng(path, image));
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    const std::vector<unsigned char> top = {0, 0, 255, 128}, bottom = {255, 0, 0, 255};
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(std::vector<unsigned char>(image.rgba.begin() + x * 4, image.rgba.begin() + x * 4 + 4), top);
        EXPECT_EQ(std::vector<unsigned char>(image.rgba.begin() + (3 + x) * 4, image.rgba.begin() + (3 + x) * 4 + 4),
                  bottom);
    }
    EXPECT_FALSE(writeBottomUpRgbaPng(path, nullptr, 3, 2, error));
    EXPECT_FALSE(writeBottomUpRgbaPng(std::string(dir) + "/missing/x.png", frame.data(), 3, 2, error));
    unlink(path.c_str());
    rmdir(dir);
}

// The library runs pages on Chromium when it is installed (Debian's binary or one on PATH).
bool chromiumInstalled() {
    if (access("/usr/lib/chromium/chromium", X_OK) == 0) return true;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(at, end - at);
        for (const char* name : {"chromium", "chromium-browser"})
            if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

TEST(ExampleHost, ServesItsPageHearsItAndWritesTheFrameAsPng) {
    char dir[] = "/tmp/kq-example-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string command = std::string(EXAMPLE_HOST) + " '" + KQPAGEHOST_PATH + "' '" + dir + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) output += line;
    const int status = pclose(pipe);
    ASSERT_EQ(status, 0) << output;

    // The page came from the host's local content and loaded; on Chromium its script called the
    // bridge too (the two callbacks may come in either order); the PNG's path comes last.
    const std::string png = std::string(dir) + "/frame.png";
    const std::string said = "page said 1: hello from the page\n";
    const std::string loaded = "load end: {\"status\":200,\"url\":\"http://kqb.localhost/index.html\"}\n";
    Png image;
    ASSERT_TRUE(readPng(png, image)) << png;
    EXPECT_EQ(image.width, 512);
    EXPECT_EQ(image.height, 512);
    auto at = [&](int x, int y) {
        const unsigned char* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    if (chromiumInstalled()) {
        EXPECT_TRUE(output == said + loaded + png + "\n" || output == loaded + said + png + "\n") << output;
        // The header bar, the image in it, the page's background, the white card with dark text.
        EXPECT_EQ(at(5, 5), (std::vector<int>{20, 30, 60, 255}));
        EXPECT_EQ(at(56, 48), (std::vector<int>{255, 160, 0, 255}));
        EXPECT_EQ(at(5, 400), (std::vector<int>{40, 120, 200, 255}));
        int white = 0, dark = 0;
        for (int y = 96; y < 400; ++y)
            for (int x = 0; x < 512; ++x) {
                const std::vector<int> c = at(x, y);
                white += c[0] == 255 && c[1] == 255 && c[2] == 255;
                dark += c[0] < 80 && c[1] < 80 && c[2] < 80;
            }
        EXPECT_GT(white, 10000);
        EXPECT_GT(dark, 200) << "text of the card";
    } else {
        // The built-in backend paints the example's background colour, opaque, everywhere.
        EXPECT_EQ(output, loaded + png + "\n");
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) ASSERT_EQ(at(x, y), (std::vector<int>{40, 120, 200, 255}));
    }
    unlink(png.c_str());
    unlink((std::string(dir) + "/engine.log").c_str());
    rmdir(dir);
}

}  // namespace
