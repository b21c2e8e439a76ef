#pragma once
// The answer to one decode asked of the DecodePool, in the manner of
// QNetworkReply: it says finished() once, on the GUI thread, and dropping it
// before then cancels the decode (a decode nobody else waits for is stopped).

#include "PictureRequest.h"

#include <QObject>
#include <functional>

class PictureReply : public QObject
{
    Q_OBJECT
public:
    // Called with the reply when it is dropped unanswered.
    using Cancel = std::function<void(PictureReply *)>;

    PictureReply(const PictureRequest &request, Cancel cancel);
    ~PictureReply() override;

    // What was asked (the path, the box, the page and the region).
    const PictureRequest &request() const { return m_request; }
    bool isFinished() const { return m_finished; }
    // The answer, once finished. A file whose name promises a picture
    // (PictureNames.h) is answered a picture or a failure, never a page.
    const DecodedPicture &picture() const { return m_picture; }

    // The answering side, for whoever made the reply (the pool): the answer,
    // once; and before it, rows decoded so far.
    void deliver(const DecodedPicture &picture);
    void progress(const DecodedPicture &picture, int rows);

signals:
    // Before finished(), for a picture the user waits for that decodes slowly:
    // rows [0, rows) of picture.image, the rest not yet meaningful. Said about
    // every 100 ms; never for a prefetch.
    void progressed(const DecodedPicture &picture, int rows);
    void finished();

private:
    Cancel m_cancel;
    PictureRequest m_request;
    DecodedPicture m_picture;
    bool m_finished = false;
};
