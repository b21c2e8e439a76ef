#pragma once
// The answer to one decode asked of the DecodePool, in the manner of
// QNetworkReply: it says finished() once, on the GUI thread, and dropping it
// before then cancels the decode (a decode nobody else waits for is stopped).

#include "PictureRequest.h"

#include <QObject>
#include <QPointer>

class DecodePool;

class PictureReply : public QObject
{
    Q_OBJECT
public:
    ~PictureReply() override;

    // What was asked (the path, the box, the page, the region and the serial).
    const PictureRequest &request() const { return m_request; }
    bool isFinished() const { return m_finished; }
    // The answer, once finished; its serial is the request's. A file whose
    // name promises a picture (PictureNames.h) is answered a picture or a
    // failure, never a page.
    const DecodedPicture &picture() const { return m_picture; }

signals:
    // Before finished(), for a picture the user waits for that decodes slowly:
    // rows [0, rows) of picture.image, the rest not yet meaningful. Said about
    // every 100 ms; never for a prefetch.
    void progressed(const DecodedPicture &picture, int rows);
    void finished();

private:
    friend class DecodePool;
    PictureReply(DecodePool *pool, const PictureRequest &request);
    void deliver(const DecodedPicture &picture);
    void progress(DecodedPicture picture, int rows);

    QPointer<DecodePool> m_pool;
    PictureRequest m_request;
    DecodedPicture m_picture;
    bool m_finished = false;
};
