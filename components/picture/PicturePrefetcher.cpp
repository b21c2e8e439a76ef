/*
 * Keeps a set of background decodes in step with the pictures currently wanted. choose() picks
 * neighbours that fit a budget; want() matches a list of paths against m_jobs, keeps what matches,
 * submits what is new and cancels the rest. finished() hears every answer of the pool, acts only
 * on tickets found in m_jobs, and moves a decoded picture into the cache.
 */
#include "PicturePrefetcher.h"

#include "DecodePool.h"

PicturePrefetcher::PicturePrefetcher(DecodePool *pool, PictureCache *cache, QObject *parent)
    : QObject(parent), m_pool(pool), m_cache(cache)
{
    connect(m_pool, &DecodePool::finished, this, &PicturePrefetcher::finished);
}

PicturePrefetcher::~PicturePrefetcher()
{
    clear();
}

QStringList PicturePrefetcher::choose(const QStringList &after, const QStringList &before,
                                      int direction, qint64 pictureBytes, qint64 budget)
{
    // Half of the budget, in whole pictures: 256 MiB at 8 MiB each gives 128 / 8 = 16. An unknown
    // size (zero or less) gives 0, so not even the nearest neighbours are chosen.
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

void PicturePrefetcher::want(const QStringList &paths, const QSize &box, qint64 memoryLimit,
                             bool start)
{
    QList<Job> keep;
    for (const QString &path : m_pool ? paths : QStringList()) {
        const std::optional<FileIdentity> file = FileIdentityOf(path);
        if (!file)
            continue;
        const PictureKey key{*file, box, 0};
        const auto running = std::find_if(m_jobs.begin(), m_jobs.end(),
                                          [&](const Job &job) { return job.key == key; });
        if (running != m_jobs.end()) {
            keep.append(*running);
            // Taking the job out marks it as still wanted: whatever remains in m_jobs after the
            // loop is cancelled.
            m_jobs.erase(running);
            continue;
        }
        if (!start || m_cache->contains(key))
            continue;
        PictureRequest request;
        request.path = path;
        request.box = box;
        request.memoryLimit = memoryLimit;
        request.priority = DecodePriority::Prefetch;
        keep.append({m_pool->submit(request), path, key});
    }
    // The new list is in place before the first cancel, so an answer for a dropped ticket finds no
    // job in finished() and is ignored.
    for (const Job &job : std::exchange(m_jobs, keep))
        if (m_pool)
            m_pool->cancel(job.ticket);
}

QStringList PicturePrefetcher::pending() const
{
    QStringList paths;
    for (const Job &job : m_jobs)
        paths.append(job.path);
    return paths;
}

void PicturePrefetcher::finished(quint64 ticket, const DecodedPicture &picture)
{
    const auto found = std::find_if(m_jobs.begin(), m_jobs.end(),
                                    [&](const Job &job) { return job.ticket == ticket; });
    if (found == m_jobs.end())
        return;
    // Copied because erase() invalidates found, while the key and path are needed below.
    const Job job = *found;
    m_jobs.erase(found);
    if (picture.kind != DecodedPicture::Picture)
        return;
    // Keyed by the version actually decoded, which may be newer than the one
    // looked at when it was asked for.
    m_cache->insert({picture.file, job.key.box, job.key.page}, picture);
    emit prefetched(job.path);
}
