#pragma once
// What the browser area asks of the picture pipeline, in one place: the
// picture the user chose, the same picture sharper or at another page, the
// part of it in view, an animation's next frame, and the neighbours decoded
// ahead into a cache. Each concern holds at most one PictureReply; choosing
// another picture drops them all, so no stale answer ever arrives. No widgets:
// the browser area shows what this says.

#include "PictureCache.h"
#include "PictureReply.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class DecodePool;
struct OpenedFile;

class PictureNavigator : public QObject
{
    Q_OBJECT
public:
    explicit PictureNavigator(QObject *parent = nullptr);
    ~PictureNavigator() override;

    // Starts the decoding processes ahead of the first picture.
    void prepare();

    // Shows the picture at path fitted to box: from the cache when held (at
    // once on a disk that answers), else decoded. While the user moves on faster
    // than pictures decode, the oldest decode still on its way is kept as long
    // as it is young and shown when ready, so the folder flows by.
    void show(const QString &path, const QSize &box);
    // Nothing is shown any more: every decode for it goes (prefetch stays).
    void stop();
    // A show() waits for its answer.
    bool isWaiting() const { return m_waiting; }
    // The selection moves on faster than a key repeats: shows come at a
    // coarser scale, one decode at a time, and nothing is looked up ahead
    // until the user rests.
    bool isMoving() const { return m_moving; }
    // The user has let go of the key: the picture under the selection is
    // decoded sharp at once, ahead of any prefetch.
    void rest();

    // The picture shown, decoded anew to fit box, or another of its pages.
    void refine(const QSize &box, int page);
    // A part of the full-size picture, decoded at full size; never cached.
    // A drawing's part is of it drawn at scale (PictureRequest::region).
    void decodeRegion(const QRect &region, int page, double scale = 1.0);
    // The frame after the one shown of an animation.
    void nextFrame(quint64 session);
    // The picture shown, whole at its own size (within the memory limit).
    void decodeWhole(int page);

    // Reads what the file at path says about itself (its format, pixel size
    // and a photo's EXIF/XMP) in a decoding process, at the user's priority;
    // factsRead() answers. Asking again, for any file, drops the question
    // before; choosing another picture does not.
    void readFacts(const QString &path);

    // The files the user may go to next, nearest first: after and before the
    // one shown in the list it came from.
    void setNeighbours(const QStringList &after, const QStringList &before);
    // Pictures are prefetched to fit this box, the area's.
    void setPrefetchBox(const QSize &box);
    // The files being decoded ahead now (opened, handed to the pool), in the
    // order they were asked for.
    QStringList prefetchPending() const;

    qint64 memoryLimit() const { return m_memoryLimit; }
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    PictureCache &cache() { return m_cache; }

    // Whom to prefetch next to a file: the nearest one on each side, and in the
    // direction of travel (+1 after, -1 before, 0 none) as many more as fit
    // half the cache's budget at about pictureBytes each.
    static QStringList choosePrefetch(const QStringList &after, const QStringList &before,
                                      int direction, qint64 pictureBytes, qint64 budget);

signals:
    // The answer to the last show(): a picture, a page or a failure.
    void shown(const DecodedPicture &picture);
    // A picture on the way to it, newer than the one on screen, and its file.
    void passedBy(const DecodedPicture &picture, const QString &path);
    // Part of the answer to the last show(), a picture that decodes slowly:
    // rows [0, rows) of picture.image are final, the rest not yet. shown()
    // follows with the whole.
    void partial(const DecodedPicture &picture, int rows);
    void refined(const DecodedPicture &picture);
    void regionDecoded(const QRect &region, const DecodedPicture &picture);
    // Its animationSession is the one asked for, a failure's too.
    void frameDecoded(const DecodedPicture &frame);
    void wholeDecoded(const DecodedPicture &picture);
    // A show() has waited long enough to say so, or has ended.
    void waitingLong(bool waiting);
    // A prefetched picture has reached the cache.
    void prefetched(const QString &path);
    // The answer to readFacts(path). failure is None when the file was read
    // (facts may still hold no photo facts: see hasPhotoFacts()), else why
    // not (NotFound, NotPicture, DecoderFailed for a file that broke the
    // reader, ...), the facts then empty.
    void factsRead(const QString &path, const PictureFacts &facts, PictureFailure failure);

private:
    struct PendingShow; // a show() whose decode is on its way
    struct Prefetch;

    PictureRequest request(const QSize &box, int page = 0) const;
    void opened(quint64 show, const QSize &box, const OpenedFile &file);
    // fitted: the box the picture was decoded to fit, when it is one.
    void answer(const DecodedPicture &picture, const QSize &fitted = {});
    // While moving: the newest show() waiting, once nothing else decodes.
    void startNext();
    // coarse: in motion, sharpened at rest (PictureRequest::coarse).
    void startPendingShow(quint64 show, const QSize &box, const OpenedFile &file,
                          bool coarse = false);
    void pendingShowFinished(PictureReply *reply);
    void dropPendingShows();
    // Drops what was asked about the picture shown: its refinement, region,
    // frame and whole.
    void dropAsked();
    // Keeps reply in slot until it answers, then calls done with the answer.
    void await(std::unique_ptr<PictureReply> &slot, std::unique_ptr<PictureReply> reply,
               std::function<void(DecodedPicture)> done);
    void prefetch();
    void prefetchOpened(quint64 id, const OpenedFile &file);
    void prefetchFinished(PictureReply *reply);

    QPointer<DecodePool> m_pool; // the application's; it may go first
    PictureCache m_cache;
    qint64 m_memoryLimit = DefaultPictureMemoryLimit;
    QString m_path;
    // Each show() (and stop()) is numbered; an answer for any but the latest
    // is not the one the user waits for.
    quint64 m_latestShow = 0;
    quint64 m_onScreen = 0; // the number of the show() whose picture is on screen
    bool m_waiting = false;
    QTimer m_waitingLong;
    std::vector<std::unique_ptr<PendingShow>> m_pendingShows; // oldest first
    QSize m_box;                                              // the box the latest show() asked for
    bool m_answeredCoarse = false; // shown smaller than its box asks: sharpened at rest
    bool m_moving = false;
    bool m_resting = false; // rest() shows the picture anew
    QElapsedTimer m_sinceShow;
    QTimer m_rest;
    class KeyRepeat;
    std::unique_ptr<KeyRepeat> m_keys;
    // While moving, the newest show() waiting for the decode on its way.
    std::unique_ptr<PendingShow> m_next;
    std::unique_ptr<PictureReply> m_refine, m_region, m_frame, m_whole, m_facts;

    QStringList m_after, m_before;
    int m_direction = 0; // +1 down the list, -1 up, 0 not known
    QSize m_prefetchBox;
    std::vector<std::unique_ptr<Prefetch>> m_prefetch;
    quint64 m_nextPrefetch = 0;
    // Versions of files whose decode failed: not guessed at again until they change.
    QSet<PictureKey> m_failed;
};
