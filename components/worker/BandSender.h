#pragma once

#include "DecodeProgress.h"

#include <QImage>
#include <QSize>

class SharedPixels;
struct DecodedPicture;

// Hands the rows decoded so far to the viewer, copying into the shared memory
// only those new since the last hand-over.
class BandSender : public DecodeProgress
{
public:
    BandSender(int socket, SharedPixels &shared, quint64 job)
        : m_socket(socket), m_shared(shared), m_job(job)
    {}

    bool passReady(const QImage &image, const QSize &fullSize) override;
    bool rowsReady(const QImage &image, int rows, const QSize &fullSize) override;

    // The rows of image already in the shared memory, where the answer's
    // pixels then go; 0 when the answer is written whole.
    int rowsInPlace(const QImage &image) const;

private:
    bool send(const QImage &image, int rows, const QSize &fullSize, bool wholePass);

    int m_socket;
    SharedPixels &m_shared;
    quint64 m_job;
    int m_sent = 0;
    QSize m_size;
    QImage::Format m_format = QImage::Format_Invalid;
    bool m_failed = false;
    bool m_passes = false; // rows were replaced: the answer writes them all
};

// Writes a job's answer into the shared memory and tells the viewer.
// rowsInPlace: rows of the picture handed over before, at BandPixelOffset.
bool SendPicture(int socket, SharedPixels &shared, quint64 job, const DecodedPicture &picture,
                 int rowsInPlace = 0);
