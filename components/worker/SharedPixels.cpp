/*
 * Grows the shared memory on demand by mapping it anew, so pointers from an earlier reserve may go
 * stale.
 */
#include "SharedPixels.h"

#include <sys/mman.h>
#include <unistd.h>

uchar *SharedPixels::reserve(size_t bytes)
{
    if (bytes <= m_size)
        return m_map;
    // Rounds up to whole MiB: 1048577 bytes become 2 MiB.
    const size_t size = (bytes + (1 << 20) - 1) & ~size_t((1 << 20) - 1);
    if (::ftruncate(m_fd, off_t(size)) != 0)
        return nullptr;
    if (m_map)
        ::munmap(m_map, m_size);
    void *map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    m_map = map == MAP_FAILED ? nullptr : static_cast<uchar *>(map);
    m_size = m_map ? size : 0;
    return m_map;
}
