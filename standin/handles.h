// Owners of Win32 handles used by the stand-in and the rest of the
// equipment (the benchmark, the soak): one type per resource.
#pragma once

#include <windows.h>

#include <utility>

namespace standin {

class RegKey {
public:
    RegKey() = default;
    ~RegKey() { if (key_) RegCloseKey(key_); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY get() const { return key_; }
    HKEY* put() { return &key_; }
    explicit operator bool() const { return key_ != nullptr; }
private:
    HKEY key_ = nullptr;
};

// A kernel object's handle (a file, a process, a thread), closed with
// CloseHandle. Null and INVALID_HANDLE_VALUE both mean none: the APIs that
// open them fail with one or the other.
class KernelHandle {
public:
    explicit KernelHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~KernelHandle() { if (valid()) CloseHandle(h_); }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
private:
    HANDLE h_;
};

// A GDI object selected into a DC for a scope, deleted afterwards when owned.
class GdiObject {
public:
    explicit GdiObject(HGDIOBJ obj) : obj_(obj) {}
    ~GdiObject() { if (obj_) DeleteObject(obj_); }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    HGDIOBJ get() const { return obj_; }
private:
    HGDIOBJ obj_;
};

class Selected {
public:
    Selected(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
    ~Selected() { SelectObject(dc_, old_); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;
private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace standin
