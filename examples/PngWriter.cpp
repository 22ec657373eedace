/*
 * Encodes a frame as an 8-bit RGBA PNG by handing libpng row pointers in reverse order, so the
 * flip copies no pixels. A failure after the file is opened leaves an empty or partial file at
 * path.
 */
#include "PngWriter.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <png.h>

namespace {

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool writeBottomUpRgbaPng(const std::string& path, const void* pixels, int width, int height, std::string& error) {
    if (!pixels || width <= 0 || height <= 0) {
        error = "empty frame";
        return false;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot open " + path + " for writing";
        return false;
    }
    // Null handlers select libpng's defaults, whose error handler prints to stderr and then
    // longjmps to the setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        error = "libpng: out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // The rows are set up before setjmp, so nothing with a destructor is created between setjmp
    // and a libpng error that longjmps back here.
    const size_t stride = size_t(width) * 4;
    const auto* bytes = static_cast<const png_byte*>(pixels);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // With height 3, rows[0] points at source row 2 and rows[2] at source row 0.
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(bytes + size_t(height - 1 - y) * stride);  // bottom row first: flip
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        error = "libpng failed to write " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // FileCloser drops fclose's result, so this flush is what reports a failure to write data
    // still buffered, such as on a full disk.
    if (std::fflush(file.get()) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}
