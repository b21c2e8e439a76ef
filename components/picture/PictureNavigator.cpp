#include "PictureNavigator.h"

#include "DecodePool.h"
#include "FileOpener.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <algorithm>
#include <utility>

namespace {

// A decode waited for this long is worth a sign that it is under way.
constexpr int WaitingLongMs = 300;
// Files still opening beyond which nothing more is guessed ahead: their disk
// does not answer.
constexpr int MaxPendingOpensForPrefetch = 8;
// Shows closer together than this are a walk in motion (a key repeats every
// 25 to 50 ms); as long without one, the user rests.
constexpr int RestMs = 100;

// While moving, pictures are decoded to fit a box this many times smaller
// each way: a coarser DCT scale, sharpened once the user rests.
constexpr int MovingShrink = 2;

// Drops a reply from inside its own finished().
void dispose(std::unique_ptr<PictureReply> &reply)
{
    if (reply)
        reply.release()->deleteLater();
}

} // namespace

struct PictureNavigator::PendingShow
{
    quint64 show = 0;
    QString path;
    QSize box;
    QElapsedTimer age;
    std::unique_ptr<PictureReply> reply;
    OpenedFile file; // until it is handed to the pool
};

// Tells a key the system repeats from one the user presses, and sees it let
// go, whichever widget has the keyboard: the walk's pace is the key's.
class PictureNavigator::KeyRepeat : public QObject
{
public:
    explicit KeyRepeat(PictureNavigator *navigator) : m_navigator(navigator)
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->installEventFilter(this);
    }
    bool repeating() const { return m_repeat.isValid() && m_repeat.elapsed() < RestMs; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            if (static_cast<QKeyEvent *>(event)->isAutoRepeat()) {
                m_repeat.start();
                m_held = true;
            } else {
                m_repeat.invalidate();
            }
        } else if (event->type() == QEvent::KeyRelease &&
                   !static_cast<QKeyEvent *>(event)->isAutoRepeat()) {
            m_repeat.invalidate();
            // Only a held key's release: keys tapped as fast as one repeats
            // are a walk in motion as well, and rest when they stop.
            if (std::exchange(m_held, false) && m_navigator->isMoving())
                m_navigator->rest();
        }
        return false;
    }

private:
    PictureNavigator *m_navigator;
    QElapsedTimer m_repeat;
    bool m_held = false;
};

struct PictureNavigator::Prefetch
{
    quint64 id = 0;
    QString path;
    QSize box;
    std::unique_ptr<PictureReply> reply; // none while the file opens
};

PictureNavigator::PictureNavigator(QObject *parent) : QObject(parent), m_pool(DecodePool::shared())
{
    m_waitingLong.setSingleShot(true);
    m_waitingLong.setInterval(WaitingLongMs);
    connect(&m_waitingLong, &QTimer::timeout, this, [this] { emit waitingLong(true); });
    m_rest.setSingleShot(true);
    m_rest.setInterval(RestMs);
    connect(&m_rest, &QTimer::timeout, this, &PictureNavigator::rest);
    m_keys = std::make_unique<KeyRepeat>(this);
}

PictureNavigator::~PictureNavigator() = default;

void PictureNavigator::prepare()
{
    if (m_pool)
        m_pool->prepare();
}

QStringList PictureNavigator::choosePrefetch(const QStringList &after, const QStringList &before,
                                             int direction, qint64 pictureBytes, qint64 budget)
{
    const qsizetype fit = pictureBytes > 0 ? budget / 2 / pictureBytes : 0;
    QStringList chosen;
    auto add = [&](const QStringList &side, qsizetype i) {
        if (i < side.size() && chosen.size() < fit)
            chosen.append(side[i]);
    };
    const QStringList &ahead = direction < 0 ? before : after;
    const QStringList &behind = direction < 0 ? after : before;
    add(ahead, 0);
    add(behind, 0);
    if (direction != 0)
        for (qsizetype i = 1; i < ahead.size(); ++i)
            add(ahead, i);
    return chosen;
}

PictureRequest PictureNavigator::request(const QSize &box, int page) const
{
    PictureRequest asked;
    asked.path = m_path;
    asked.box = box;
    asked.page = page;
    asked.memoryLimit = PictureCache::decodeLimit(m_memoryLimit);
    return asked;
}

void PictureNavigator::show(const QString &path, const QSize &box)
{
    m_path = path;
    if (m_after.contains(path))
        m_direction = 1;
    else if (m_before.contains(path))
        m_direction = -1;
    dropAsked();
    // A key held down, or shows coming as fast as one repeats.
    m_moving = !m_resting && (m_keys->repeating() || (m_sinceShow.isValid() &&
                                                      m_sinceShow.elapsed() < RestMs && m_waiting));
    m_sinceShow.start();
    if (m_moving)
        m_rest.start();
    else
        m_rest.stop();
    const quint64 show = ++m_latestShow;
    m_waiting = true;
    m_box = box;
    m_prefetchBox = box;
    m_waitingLong.start();
    if (!m_pool) {
        answer(DecodedPicture::failed(PictureFailure::DecoderFailed));
        return;
    }
    // A disk that never answers: the user is told, and may go on meanwhile.
    QTimer::singleShot(m_pool->timeoutMs(), this, [this, show] {
        const bool decoding =
            (m_next && m_next->show == show) ||
            std::any_of(m_pendingShows.begin(), m_pendingShows.end(),
                        [&](const auto &pending) { return pending->show == show; });
        if (show == m_latestShow && m_waiting && !decoding) {
            dropPendingShows();
            answer(DecodedPicture::failed(PictureFailure::NoAnswer));
        }
    });
    auto late = [this, show, box](const OpenedFile &file) { opened(show, box, file); };
    if (std::optional<OpenedFile> file = FileOpener::openWithin(path, this, late))
        opened(show, box, *file);
}

void PictureNavigator::opened(quint64 show, const QSize &box, const OpenedFile &file)
{
    if (show != m_latestShow || !m_waiting || !m_pool)
        return; // overtaken, or given up
    if (!file.handle) {
        dropPendingShows();
        // As a decode's would: after the caller has gone on.
        QTimer::singleShot(0, this, [this, show, error = file.error] {
            if (show == m_latestShow && m_waiting)
                answer(PictureReadFailure(error));
        });
        return;
    }
    const QSize coarse = box / MovingShrink;
    for (const QSize &held : {box, coarse}) {
        if (held != box && !m_moving)
            break;
        if (std::optional<DecodedPicture> picture = m_cache.find({file.identity, held, 0})) {
            dropPendingShows();
            m_next.reset();
            answer(*picture, held);
            return;
        }
    }
    // While the user moves on faster than pictures decode, the oldest decode
    // still on its way is kept (shown when ready, so the folder flows by) as
    // long as it is young; those between it and the newest are of no use.
    while (m_pendingShows.size() > 1 ||
           (m_pendingShows.size() == 1 && m_pendingShows.front()->age.elapsed() > 1000))
        m_pendingShows.pop_back();
    if (m_moving) {
        // Held: one decode at a time, the newest file's once the one on its
        // way is shown. A decode started now would be overtaken by the next
        // press long before it could be drawn.
        auto next = std::make_unique<PendingShow>();
        next->show = show;
        next->box = coarse;
        next->file = file;
        m_next = std::move(next);
        if (m_pendingShows.empty())
            startNext();
        return;
    }
    m_next.reset();
    startPendingShow(show, box, file);
}

void PictureNavigator::startNext()
{
    std::unique_ptr<PendingShow> next = std::move(m_next);
    if (next && next->show == m_latestShow && m_waiting && m_pool)
        startPendingShow(next->show, next->box, next->file, true);
}

void PictureNavigator::startPendingShow(quint64 show, const QSize &box, const OpenedFile &file,
                                        bool coarse)
{
    auto pending = std::make_unique<PendingShow>();
    pending->show = show;
    pending->path = m_path;
    pending->box = box;
    pending->age.start();
    PictureRequest asked = request(box);
    asked.coarse = coarse;
    pending->reply = m_pool->submit(asked, file);
    PictureReply *reply = pending->reply.get();
    connect(reply, &PictureReply::finished, this, [this, reply] { pendingShowFinished(reply); });
    connect(reply, &PictureReply::progressed, this,
            [this, show](const DecodedPicture &picture, int rows) {
                if (show != m_latestShow || !m_waiting)
                    return;
                // Its rows are on screen now: an older decode finishing
                // after this would put an earlier picture over them.
                m_onScreen = show;
                while (!m_pendingShows.empty() && m_pendingShows.front()->show < show)
                    m_pendingShows.erase(m_pendingShows.begin());
                emit partial(picture, rows);
            });
    m_pendingShows.push_back(std::move(pending));
}

void PictureNavigator::pendingShowFinished(PictureReply *reply)
{
    const auto found =
        std::find_if(m_pendingShows.begin(), m_pendingShows.end(),
                     [&](const auto &pending) { return pending->reply.get() == reply; });
    if (found == m_pendingShows.end())
        return;
    const quint64 show = (*found)->show;
    const QString path = (*found)->path;
    const QSize box = (*found)->box;
    dispose((*found)->reply);
    // Older decodes would only be shown under this one: they go.
    m_pendingShows.erase(m_pendingShows.begin(), found + 1);
    const DecodedPicture picture = reply->picture();
    m_cache.insert({picture.file, box, 0}, picture, path);
    if (show == m_latestShow) {
        m_next.reset();
        answer(picture, box);
        return;
    }
    if (picture.kind == DecodedPicture::Picture && show > m_onScreen) {
        // Not yet the file chosen, but newer than the picture on screen.
        m_onScreen = show;
        emit passedBy(picture, path);
    }
    if (m_pendingShows.empty())
        startNext();
}

void PictureNavigator::answer(const DecodedPicture &picture, const QSize &fitted)
{
    const bool waited = m_waiting;
    m_waiting = false;
    // Decoded for a smaller box and smaller than its own size: sharpened at
    // rest. A picture that small anyway is as sharp as it gets.
    const QSize own = picture.fullSize, got = picture.image.size();
    m_answeredCoarse = picture.kind == DecodedPicture::Picture && fitted != m_box &&
                       qMax(got.width(), got.height()) < qMax(own.width(), own.height());
    m_waitingLong.stop();
    m_onScreen = m_latestShow;
    emit waitingLong(false);
    emit shown(picture);
    // The user has what they asked for: time to look ahead, once the list
    // has said what is next to it (an answer from the cache comes first).
    if (waited && !m_moving)
        QTimer::singleShot(0, this, &PictureNavigator::prefetch);
}

void PictureNavigator::rest()
{
    m_rest.stop();
    if (!m_moving)
        return;
    m_moving = false;
    m_next.reset();
    if (m_path.isEmpty())
        return;
    if (m_waiting) {
        // The picture under the selection first, sharp: what was on its way
        // for the pictures passed over goes, once that is asked. Dropped
        // before, their paused worker would leave the pool without an idle
        // one beside the spare, and it would start another worker, taking the
        // processor from the decode the user waits for.
        const std::vector<std::unique_ptr<PendingShow>> passed = std::exchange(m_pendingShows, {});
        const QScopedValueRollback resting(m_resting, true);
        show(m_path, m_box);
    } else if (m_answeredCoarse) {
        refine(m_box, 0);
        prefetch();
    } else {
        prefetch();
    }
}

void PictureNavigator::dropPendingShows()
{
    m_pendingShows.clear();
}

void PictureNavigator::stop()
{
    m_path.clear();
    m_next.reset();
    m_moving = false;
    m_rest.stop();
    ++m_latestShow;
    m_waiting = false;
    m_waitingLong.stop();
    emit waitingLong(false);
    dropPendingShows();
    dropAsked();
}

void PictureNavigator::dropAsked()
{
    m_refine.reset();
    m_region.reset();
    m_frame.reset();
    m_whole.reset();
}

void PictureNavigator::await(std::unique_ptr<PictureReply> &slot,
                             std::unique_ptr<PictureReply> reply,
                             std::function<void(DecodedPicture)> done)
{
    // The reply held there before goes, and its decode is cancelled.
    slot = std::move(reply);
    PictureReply *raw = slot.get();
    connect(raw, &PictureReply::finished, this, [&slot, raw, done = std::move(done)] {
        DecodedPicture picture = raw->picture();
        dispose(slot);
        done(std::move(picture));
    });
}

void PictureNavigator::refine(const QSize &box, int page)
{
    // Sharpened once the user rests; asked now, the next press would drop it.
    if (m_moving)
        return;
    if (m_pool)
        await(m_refine, m_pool->submit(request(box, page)),
              [this](const DecodedPicture &picture) { emit refined(picture); });
}

void PictureNavigator::decodeRegion(const QRect &region, int page, double scale)
{
    if (!m_pool)
        return;
    PictureRequest asked = request(region.size(), page);
    asked.region = region;
    asked.scale = scale;
    await(m_region, m_pool->submit(asked),
          [this, region](const DecodedPicture &picture) { emit regionDecoded(region, picture); });
}

void PictureNavigator::nextFrame(quint64 session)
{
    if (m_pool)
        await(m_frame, m_pool->nextFrame(session, PictureCache::decodeLimit(m_memoryLimit)),
              [this, session](DecodedPicture frame) {
                  frame.animationSession = session;
                  emit frameDecoded(frame);
              });
}

void PictureNavigator::decodeWhole(int page)
{
    if (m_pool)
        await(m_whole, m_pool->submit(request({}, page)),
              [this](const DecodedPicture &picture) { emit wholeDecoded(picture); });
}

void PictureNavigator::readFacts(const QString &path)
{
    if (!m_pool) {
        m_facts.reset();
        QTimer::singleShot(
            0, this, [this, path] { emit factsRead(path, {}, PictureFailure::DecoderFailed); });
        return;
    }
    await(m_facts, m_pool->readFacts(path), [this, path](const DecodedPicture &answer) {
        const bool read = answer.failure == PictureFailure::None;
        emit factsRead(path, read ? answer.facts : PictureFacts(), answer.failure);
    });
}

void PictureNavigator::setNeighbours(const QStringList &after, const QStringList &before)
{
    m_after = after;
    m_before = before;
    m_cache.setNeighbours(after, before);
    if (after.isEmpty() && before.isEmpty())
        m_direction = 0;
    prefetch();
}

void PictureNavigator::setPrefetchBox(const QSize &box)
{
    m_prefetchBox = box;
    prefetch();
}

QStringList PictureNavigator::prefetchPending() const
{
    QStringList paths;
    for (const auto &entry : m_prefetch)
        if (entry->reply)
            paths.append(entry->path);
    return paths;
}

void PictureNavigator::prefetch()
{
    const QSize box = m_prefetchBox;
    const QStringList wanted =
        m_pool && box.isValid()
            ? choosePrefetch(m_after, m_before, m_direction, qint64(box.width()) * box.height() * 4,
                             m_cache.budget())
            : QStringList();
    // Nothing new while the user waits for a decode of their own, or moves
    // on: the next press would change what is next.
    const bool start = !m_waiting && !m_moving;
    std::vector<std::unique_ptr<Prefetch>> keep;
    for (const QString &path : wanted) {
        // Behind a walk in motion nothing is wanted.
        if (m_moving && (m_direction < 0 ? m_after : m_before).contains(path))
            continue;
        const auto running = std::find_if(m_prefetch.begin(), m_prefetch.end(), [&](const auto &p) {
            return p && p->path == path && p->box == box;
        });
        if (running != m_prefetch.end()) {
            keep.push_back(std::move(*running));
            continue;
        }
        if (!start || FileOpener::pending() > MaxPendingOpensForPrefetch)
            continue;
        auto entry = std::make_unique<Prefetch>();
        const quint64 id = entry->id = ++m_nextPrefetch;
        entry->path = path;
        entry->box = box;
        keep.push_back(std::move(entry));
        FileOpener::open(path, this,
                         [this, id](const OpenedFile &file) { prefetchOpened(id, file); });
    }
    // Whatever is no longer wanted is cancelled as it goes.
    m_prefetch = std::move(keep);
}

void PictureNavigator::prefetchOpened(quint64 id, const OpenedFile &file)
{
    const auto found = std::find_if(m_prefetch.begin(), m_prefetch.end(),
                                    [&](const auto &p) { return p->id == id; });
    if (found == m_prefetch.end())
        return;
    Prefetch &entry = **found;
    const PictureKey key{file.identity, entry.box, 0};
    if (!file.handle || !m_pool || m_cache.contains(key) || m_failed.contains(key)) {
        m_prefetch.erase(found);
        return;
    }
    PictureRequest asked;
    asked.path = entry.path;
    asked.box = entry.box;
    asked.memoryLimit = PictureCache::decodeLimit(m_memoryLimit);
    asked.priority = DecodePriority::Prefetch;
    entry.reply = m_pool->submit(asked, file);
    PictureReply *reply = entry.reply.get();
    connect(reply, &PictureReply::finished, this, [this, reply] { prefetchFinished(reply); });
}

void PictureNavigator::prefetchFinished(PictureReply *reply)
{
    const auto found = std::find_if(m_prefetch.begin(), m_prefetch.end(),
                                    [&](const auto &p) { return p->reply.get() == reply; });
    if (found == m_prefetch.end())
        return;
    const QString path = (*found)->path;
    const QSize box = (*found)->box;
    dispose((*found)->reply);
    m_prefetch.erase(found);
    const DecodedPicture &picture = reply->picture();
    if (picture.kind == DecodedPicture::Failure && !picture.file.isNull()) {
        if (m_failed.size() > 4096)
            m_failed.clear();
        m_failed.insert({picture.file, box, 0});
    }
    if (picture.kind != DecodedPicture::Picture)
        return;
    // Keyed by the version actually decoded, which may be newer than the one
    // looked at when it was asked for.
    m_cache.insert({picture.file, box, 0}, picture, path, PictureCache::Use::Ahead);
    emit prefetched(path);
}
