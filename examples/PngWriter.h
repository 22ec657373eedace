#pragma once

#include <string>

// Writes a frame of RGBA pixels, rows bottom first (as kqb_getImage hands them out), as a PNG file
// in normal top-down order. Returns false with a reason in error when the file cannot be written.
bool writeBottomUpRgbaPng(const std::string& path, const void* pixels, int width, int height, std::string& error);
