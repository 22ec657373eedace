#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace Orm {

// A byte string; the system keeps UTF-8 text in it, but nothing here checks an encoding.
class String {
public:
    String() = default;
    String(const char* text);  // a null pointer gives the empty text
    String(const std::string& text);
    String(std::string&& text);
    String(const String& other) = default;
    String(String&& other) noexcept = default;
    String& operator=(const String& other) = default;
    String& operator=(String&& other) noexcept = default;

    const std::string& str() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    bool contains(const String& other) const;

    String& operator+=(const String& other);

    friend bool operator==(const String& a, const String& b) { return a.text_ == b.text_; }
    friend bool operator!=(const String& a, const String& b) { return a.text_ != b.text_; }
    friend String operator+(const String& a, const String& b) { return String(a.text_ + b.text_); }
    friend std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.text_; }

private:
    std::string text_;
};

}  // namespace Orm
