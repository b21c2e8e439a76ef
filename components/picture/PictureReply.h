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
    // The answer, once finished; its serial is the request's.
    const DecodedPicture &picture() const { return m_picture; }

signals:
    void finished();

private:
    friend class DecodePool;
    PictureReply(DecodePool *pool, const PictureRequest &request);
    void deliver(const DecodedPicture &picture);

    QPointer<DecodePool> m_pool;
    PictureRequest m_request;
    DecodedPicture m_picture;
    bool m_finished = false;
};
