#pragma once

#include <QtGlobal>
#include <cstddef>

// The memory shared with the viewer, grown as pictures need and kept.
class SharedPixels
{
public:
    explicit SharedPixels(int fd) : m_fd(fd) {}
    SharedPixels(const SharedPixels &) = delete;
    SharedPixels &operator=(const SharedPixels &) = delete;

    // The mapping, at least bytes long; null when it cannot grow.
    uchar *reserve(size_t bytes);

private:
    int m_fd;
    uchar *m_map = nullptr;
    size_t m_size = 0;
};
