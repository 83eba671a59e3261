#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace db {

// Sets the C library's allocator up for results of millions of rows (see Platform.h). The
// program calls it first thing; the first connection calls it too. Safe to call repeatedly.
void tuneAllocatorForLargeResults();

// Overwrites a secret (a password, its digest) with zeros in a way the compiler may not leave out.
void wipeSecret(void *data, std::size_t size);

// Keeps a crash from writing the process's memory, and the secrets in it, to a core file.
void disableCoreDumps();

// Buffers of 1 MiB and more come as whole pages from the system and go back to it when freed;
// smaller ones come from the heap. For a row set's columns: a column that grows by doubling
// while rows arrive would otherwise leave each outgrown buffer behind as a hole in the heap,
// which the process keeps (about as much again as the rows themselves), and pages never
// written (spare capacity) cost no memory. The passage from the heap to pages is the one copy
// left; the columns double at the same row, so they all make it in one slice of a fetch: at
// 4 MiB that slice took 80-95 ms at half a million rows, at 1 MiB it does not show.
void *allocateColumnBuffer(std::size_t bytes);
void freeColumnBuffer(void *buffer, std::size_t bytes) noexcept;
// A buffer of `bytes` made `newBytes` long, its first `keepBytes` kept. Page buffers are grown
// and shrunk by the system without copying where it can (Linux), so that growing or trimming a
// column of millions of rows costs no time in proportion to them; elsewhere it copies.
void *resizeColumnBuffer(void *buffer, std::size_t bytes, std::size_t keepBytes, std::size_t newBytes);

// The vector a row set's column lives in: the part of std::vector that the columns use, for
// values that are copied as bytes, over column buffers, so that growing it never copies the
// values where the system can move pages instead.
template <typename T> class ColumnVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ColumnVector() = default;
    ColumnVector(const ColumnVector &other) { append(other.begin(), other.end()); }
    ColumnVector(ColumnVector &&other) noexcept { swap(other); }
    ColumnVector &operator=(ColumnVector other) noexcept {
        swap(other);
        return *this;
    }
    ~ColumnVector() { freeColumnBuffer(m_data, m_capacity * sizeof(T)); }

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T *data() { return m_data; }
    const T *data() const { return m_data; }
    T *begin() { return m_data; }
    T *end() { return m_data + m_size; }
    const T *begin() const { return m_data; }
    const T *end() const { return m_data + m_size; }
    T &operator[](std::size_t i) { return m_data[i]; }
    const T &operator[](std::size_t i) const { return m_data[i]; }

    void swap(ColumnVector &other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }
    void clear() { m_size = 0; }
    void reserve(std::size_t n) {
        if (n > m_capacity)
            setCapacity(n);
    }
    void shrink_to_fit() {
        if (m_capacity > m_size)
            setCapacity(m_size);
    }
    void push_back(const T &value) {
        if (m_size == m_capacity) {
            const T copy = value; // it may live in the buffer being moved
            grow(m_size + 1);
            m_data[m_size++] = copy;
            return;
        }
        m_data[m_size++] = value;
    }
    void pop_back() { --m_size; }
    // New values read as zero (the columns' default), as std::vector's would.
    void resize(std::size_t n) {
        if (n > m_size) {
            grow(n);
            std::memset(static_cast<void *>(m_data + m_size), 0, (n - m_size) * sizeof(T));
        }
        m_size = n;
    }
    // Inserts [first, last) (pointers to values that convert to T), which may not point into
    // this vector.
    template <typename V> T *insert(T *pos, const V *first, const V *last) {
        const std::size_t at = std::size_t(pos - m_data);
        const std::size_t n = std::size_t(last - first);
        if (n == 0)
            return m_data + at;
        grow(m_size + n);
        std::memmove(static_cast<void *>(m_data + at + n), m_data + at, (m_size - at) * sizeof(T));
        if constexpr (std::is_same_v<V, T>)
            std::memcpy(static_cast<void *>(m_data + at), first, n * sizeof(T));
        else
            std::copy(first, last, m_data + at);
        m_size += n;
        return m_data + at;
    }
    T *erase(T *first, T *last) {
        std::memmove(static_cast<void *>(first), last, std::size_t(end() - last) * sizeof(T));
        m_size -= std::size_t(last - first);
        return first;
    }
    T *erase(T *pos) { return erase(pos, pos + 1); }

private:
    void append(const T *first, const T *last) { insert(end(), first, last); }
    void grow(std::size_t needed) {
        if (needed > m_capacity)
            setCapacity(std::max({needed, m_capacity * 2, std::size_t(16)}));
    }
    void setCapacity(std::size_t n) {
        m_data = static_cast<T *>(resizeColumnBuffer(m_data, m_capacity * sizeof(T), m_size * sizeof(T), n * sizeof(T)));
        m_capacity = n;
    }

    T *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace db

