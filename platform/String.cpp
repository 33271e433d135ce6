/*
 * Formats text in two passes, measuring and then printing; a formatting error leaves it empty.
 */
#include "String.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring uses up its list, so it gets a copy.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        text_.clear();
    } else {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        // Replaced last, so arguments may point into the old text.
        text_.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
}
