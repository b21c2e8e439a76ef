#pragma once

#include "FrameSource.h"

#include <QtGlobal>
#include <memory>

struct DecodedPicture;
struct PictureRequest;

// An animation's frames, decoded at the size it is shown, played as often as
// the file asks and then left on its last frame.
class Animation
{
public:
    // Takes over the picture's bytes; its image becomes the first frame at
    // size. An animation that cannot give a frame leaves the picture as it was
    // decoded, still; false when there is none.
    bool open(quint64 id, DecodedPicture &picture, const PictureRequest &request);
    bool next(DecodedPicture &picture);
    quint64 id() const { return m_id; }

private:
    quint64 m_id = 0;
    QSize m_fullSize;
    std::unique_ptr<FrameSource> m_source;
    int m_frames = 0;         // read since the last rewind
    int m_plays = 0;          // of the whole, done
    bool m_playEnded = false; // by the frame last read
};
