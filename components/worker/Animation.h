#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSize>
#include <memory>

struct DecodedPicture;
struct PictureRequest;

// An animation's frames, decoded at the size it is shown.
class Animation
{
public:
    // Takes over the picture's bytes; its image becomes the first frame at size.
    bool open(quint64 id, DecodedPicture &picture, const PictureRequest &request);
    bool next(DecodedPicture &picture);
    quint64 id() const { return m_id; }

private:
    void rewind();

    quint64 m_id = 0;
    QByteArray m_data;
    QByteArray m_format;
    QSize m_size;
    QSize m_fullSize;
    QBuffer m_buffer;
    std::unique_ptr<QImageReader> m_reader;
    int m_frames = 0;
};
