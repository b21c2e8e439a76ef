#pragma once
// Fields of bytes stored low first, as in BMP, ICO, WMF and EMF headers.

#include <QByteArray>

// The unsigned field of `bytes` bytes at `at`; zero beyond the end.
inline quint32 LittleEndianAt(const QByteArray &data, qsizetype at, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | (at + i < data.size() ? uchar(data[at + i]) : 0);
    return value;
}
