// CString: the framework's text type, UTF-8 inside.
#pragma once

#include <string>

class CString {
public:
    CString() = default;
    CString(const char* text) : text_(text ? text : "") {}

    // printf-style formatting, replacing the whole content.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    operator const char*() const { return text_.c_str(); }

private:
    std::string text_;
};
