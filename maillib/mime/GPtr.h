#pragma once

#include <glib-object.h>
#include <memory>
#include <utility>

namespace tarnwick::maillib {

// Owns one reference to a GObject. Constructing from a raw pointer adopts a reference the
// caller already owns (what GMime's *_new and construct functions return); use ref() for
// pointers GMime only lends.
template<class T>
class GPtr {
public:
    GPtr() = default;
    explicit GPtr(T *adopted)
        : m_ptr(adopted)
    {
    }
    static GPtr ref(T *borrowed)
    {
        if (borrowed)
            g_object_ref(borrowed);
        return GPtr(borrowed);
    }
    GPtr(const GPtr &other)
        : m_ptr(other.m_ptr)
    {
        if (m_ptr)
            g_object_ref(m_ptr);
    }
    GPtr(GPtr &&other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    GPtr &operator=(GPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GPtr()
    {
        if (m_ptr)
            g_object_unref(m_ptr);
    }

    T *get() const { return m_ptr; }
    T *operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T *m_ptr = nullptr;
};

// Plain GLib allocations (strings from g_malloc).
struct GFreeDeleter {
    void operator()(void *p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GDateTimeDeleter {
    void operator()(GDateTime *d) const { g_date_time_unref(d); }
};
using GDateTimePtr = std::unique_ptr<GDateTime, GDateTimeDeleter>;

} // namespace tarnwick::maillib
