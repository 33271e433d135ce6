// The plain value types the framework's interfaces are written in.
#pragma once

#include <cstdint>

using BOOL = int;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

using UINT = unsigned int;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Handles are opaque pointers into the layer; the panel only passes them on.
struct IconResource;
using HICON = const IconResource*;
using HCURSOR = HICON;
struct DeviceContext;
using HDC = DeviceContext*;
struct WindowHandle;
using HWND = WindowHandle*;

class CRect {
public:
    CRect() = default;
    CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }

    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
