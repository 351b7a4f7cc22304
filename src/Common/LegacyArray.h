// LegacyArray.h: the polymorphic point-list container through which lists cross the interface.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace Common {

// A growable contiguous array of T behind a small virtual interface (destructor, equality,
// inequality). The member names follow std::vector. Element access is unchecked, as in
// std::vector; the library's own code stays inside the counts it establishes.
template <class T>
class __attribute__((visibility("default"))) LegacyArray {
public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    // Written out rather than defaulted: the library's explicit instantiation then carries, and
    // exports, every constructor and assignment (defaulted members are emitted only where used).
    LegacyArray() noexcept {}
    explicit LegacyArray(size_type n) : m_items(n) {}
    LegacyArray(std::initializer_list<T> items) : m_items(items) {}
    LegacyArray(const LegacyArray& other) : m_items(other.m_items) {}
    LegacyArray(LegacyArray&& other) noexcept : m_items(static_cast<std::vector<T>&&>(other.m_items)) {}
    LegacyArray& operator=(const LegacyArray& other)
    {
        m_items = other.m_items;
        return *this;
    }
    LegacyArray& operator=(LegacyArray&& other) noexcept
    {
        m_items = static_cast<std::vector<T>&&>(other.m_items);
        return *this;
    }
    virtual ~LegacyArray() = default;

    // Same count and every pair equal under T's equality; stops at the first unequal pair.
    virtual bool operator==(const LegacyArray& other) const
    {
        const size_type n = m_items.size();
        if (n != other.m_items.size())
            return false;
        const T* a = m_items.data();
        const T* b = other.m_items.data();
        for (size_type i = 0; i < n; ++i)
            if (!(a[i] == b[i]))
                return false;
        return true;
    }
    // Dispatches to equality through the virtual table, so an override of equality changes both.
    virtual bool operator!=(const LegacyArray& other) const { return !(*this == other); }

    size_type size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    T& operator[](size_type i) { return m_items[i]; }
    const T& operator[](size_type i) const { return m_items[i]; }
    iterator begin() noexcept { return m_items.begin(); }
    iterator end() noexcept { return m_items.end(); }
    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }
    T* data() noexcept { return m_items.data(); }
    const T* data() const noexcept { return m_items.data(); }
    // Surplus elements are dropped from the end; missing ones are appended value-initialised.
    void resize(size_type n) { m_items.resize(n); }
    void reserve(size_type n) { m_items.reserve(n); }
    void clear() noexcept { m_items.clear(); }
    void push_back(const T& value) { m_items.push_back(value); }
    void push_back(T&& value) { m_items.push_back(static_cast<T&&>(value)); }

private:
    std::vector<T> m_items;
};

} // namespace Common
