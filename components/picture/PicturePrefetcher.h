#pragma once
// Decodes, ahead of the user, the pictures they may look at next, at the size
// they will be shown, into a cache. Its jobs go to the decode pool with the
// lowest priority; a picture the user then asks for is taken over by the pool
// instead of being decoded twice. What is no longer wanted is cancelled.

#include "PictureCache.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class DecodePool;

class PicturePrefetcher : public QObject
{
    Q_OBJECT
public:
    PicturePrefetcher(DecodePool *pool, PictureCache *cache, QObject *parent = nullptr);
    ~PicturePrefetcher() override;

    // Wants these files, most wanted first, decoded to fit box (page 0):
    // those held or on their way stay, the others go to the pool; whatever was
    // wanted before and is not now is cancelled. With start false nothing new
    // is submitted (the user waits for a decode of their own).
    void want(const QStringList &paths, const QSize &box, qint64 memoryLimit, bool start = true);
    // Cancels all of it.
    void clear() { want({}, {}, 0); }

    // The files on their way, in the order they were asked for.
    QStringList pending() const;

    // Whom to prefetch next to a file: the nearest one on each side, and in the
    // direction of travel (+1 after, -1 before, 0 none) as many more as fit
    // half the cache's budget at about pictureBytes each.
    static QStringList choose(const QStringList &after, const QStringList &before, int direction,
                              qint64 pictureBytes, qint64 budget);

signals:
    // A prefetched picture has reached the cache.
    void prefetched(const QString &path);

private:
    struct Job
    {
        quint64 ticket;
        QString path;
        PictureKey key;
    };
    void finished(quint64 ticket, const DecodedPicture &picture);

    QPointer<DecodePool> m_pool; // the application's; it may go first
    PictureCache *m_cache;
    QList<Job> m_jobs;
};
