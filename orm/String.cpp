/*
 * Thin layer over std::string that copies or moves text in; searching and appending compare and
 * add plain bytes, and an empty argument is contained in any string.
 */
#include "orm/String.h"

namespace Orm {

String::String(const char* text) : text_(text ? text : "") {}

String::String(const std::string& text) : text_(text) {}

String::String(std::string&& text) : text_(std::move(text)) {}

bool String::contains(const String& other) const {
    return text_.find(other.text_) != std::string::npos;
}

String& String::operator+=(const String& other) {
    text_ += other.text_;
    return *this;
}

}  // namespace Orm
