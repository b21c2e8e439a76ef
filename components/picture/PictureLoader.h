#pragma once
// The browser area's way to its pictures: only the newest request counts. It
// is decoded by the shared DecodePool; a request overtaken by a newer one is
// cancelled there, and its answer never arrives.

#include "PictureRequest.h"

#include <QObject>
#include <QPointer>

class DecodePool;

class PictureLoader : public QObject
{
    Q_OBJECT
public:
    explicit PictureLoader(QObject *parent = nullptr);
    ~PictureLoader() override;

    // Replaces whatever request was pending; the answer comes as loaded().
    void load(const PictureRequest &request);
    // Forgets every request made so far: no answer to them arrives.
    void cancel();

signals:
    void loaded(const DecodedPicture &picture);

private:
    QPointer<DecodePool> m_pool;
    quint64 m_ticket = 0;
};
