/*
 * Keeps decoded pictures in a list ordered by use, with a hash of iterators into it for lookup and
 * a running total of their cost. insert() and find() count as activity that restarts the rest
 * timer (insert() only for a shown picture), and isNeeded() decides from the shown keys and
 * neighbour paths what deserves to stay. trim() enforces the budget after an insert, while rest()
 * clears out what is not needed once the timer fires. The list, the hash and the total must change
 * together, which is why single removals go through erase().
 */
#include "PictureCache.h"

#include "PathText.h"
#include "SystemMemory.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

std::optional<FileIdentity> FileIdentityOf(const QString &path)
{
    const QByteArray name = PathToBytes(path);
    struct stat info = {};
    if (name.isEmpty() || ::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentityOfStat(info);
}

size_t qHash(const PictureKey &key, size_t seed)
{
    return qHashMulti(seed, key.file.device, key.file.inode, key.file.size, key.file.modifiedNs,
                      key.box.width(), key.box.height(), key.page);
}

// With 8 GiB usable, an eighth exceeds the cap and 256 MiB remains; 400 MiB available then lowers
// it to 100 MiB, and 40 MiB available to the floor of 32 MiB. The floor applies only to the
// available part: 128 MiB usable still gives 16 MiB.
qint64 PictureCache::budgetFor(qint64 usableMemory, qint64 availableMemory)
{
    qint64 budget = MaxBudget;
    if (usableMemory > 0)
        budget = qMin(budget, usableMemory / 8);
    // Little free memory shrinks it, but not below what the neighbours need;
    // when memory really runs out, insert() gives way on its own.
    if (availableMemory > 0)
        budget = qMin(budget, qMax(availableMemory / 4, MinBudget));
    return budget;
}

qint64 PictureCache::defaultBudget()
{
    return budgetFor(SystemMemory::Usable(), SystemMemory::Available());
}

qint64 PictureCache::decodeLimitFor(qint64 cap, qint64 usableMemory, qint64 availableMemory)
{
    qint64 limit = cap;
    if (usableMemory > 0)
        limit = qMin(limit, usableMemory / 4);
    if (availableMemory > 0)
        limit = qMin(limit, availableMemory / 2);
    // With a cap of 512 MiB and 100 MiB available, half would be 50 MiB, which is raised to 64
    // MiB. A cap below the minimum is itself the floor, so the result never exceeds the cap.
    return qMax(limit, qMin(cap, MinDecodeLimit));
}

qint64 PictureCache::decodeLimit(qint64 cap)
{
    return decodeLimitFor(cap, SystemMemory::Usable(), SystemMemory::Available());
}

PictureCache::PictureCache()
    : m_available([] { return SystemMemory::Available(); }),
      m_usable([] { return SystemMemory::Usable(); })
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("QUILLOM_CACHE_REST_MS", &ok);
    if (ok && ms >= 0)
        m_restMs = ms;
    m_restTimer.setSingleShot(true);
    QObject::connect(&m_restTimer, &QTimer::timeout, &m_restTimer, [this] { rest(); });
}

PictureCache::PictureCache(qint64 budget) : PictureCache()
{
    m_fixedBudget = budget;
}

qint64 PictureCache::budget() const
{
    return budgetWith(m_fixedBudget ? 0 : m_available());
}

qint64 PictureCache::budgetWith(qint64 free) const
{
    if (m_fixedBudget)
        return *m_fixedBudget;
    // What the cache holds is not free, but would be if it let go.
    return budgetFor(m_usable(), free > 0 ? free + m_cost : 0);
}

qint64 PictureCache::costOf(const DecodedPicture &picture)
{
    // Pixels and an animation's bytes; the rest is small.
    return picture.image.sizeInBytes() + picture.animation.size() + 256;
}

void PictureCache::insert(const PictureKey &key, const DecodedPicture &picture, const QString &path,
                          Use use)
{
    if (picture.kind != DecodedPicture::Picture || picture.animationSession ||
        !picture.animation.isEmpty() || key.file.isNull())
        return;
    dropOtherVersions(key.file);
    if (const auto found = m_index.constFind(key); found != m_index.cend())
        erase(*found);
    // Marked as shown before any trimming, so that isNeeded() already protects the new entry.
    if (use == Use::Shown) {
        step();
        markShown(key);
    }
    const qint64 cost = costOf(picture);
    const qint64 free = m_available();
    const qint64 full = budgetWith(free);
    // Holding 60 MiB with 20 MiB free leaves room for 40 MiB, so the cache shrinks although its
    // budget may be larger. Even a picture too big to keep triggers the trim, because the room may
    // have dropped since the last one.
    const qint64 room = free > 0 ? qMin(full, (m_cost + free) / 2) : full;
    if (cost > room) {
        trim(room);
        return;
    }
    m_entries.push_front({key, picture, cost, path});
    m_index.insert(key, m_entries.begin());
    m_cost += cost;
    // Decoded ahead for a neighbour the user has rested away from.
    if (m_atRest && !isNeeded(m_entries.front())) {
        erase(m_entries.begin());
        return;
    }
    trim(room);
}

std::optional<DecodedPicture> PictureCache::find(const PictureKey &key)
{
    step();
    const auto found = m_index.constFind(key);
    if (found == m_index.cend())
        return std::nullopt;
    markShown(key);
    // splice() relinks the node without invalidating iterators, so the one stored in m_index stays
    // good.
    m_entries.splice(m_entries.begin(), m_entries, *found);
    return m_entries.front().picture;
}

void PictureCache::step()
{
    m_atRest = false;
    m_restTimer.start(m_restMs);
}

void PictureCache::markShown(const PictureKey &key)
{
    // Removing the key first keeps it from taking two places: after A, B, C, showing B again gives
    // B, A, C, and a new D then pushes out C.
    std::erase(m_shown, key);
    m_shown.push_front(key);
    if (m_shown.size() > size_t(KeepShown))
        m_shown.pop_back();
}

// Shown pictures are matched by their full key, neighbours by path alone, so every cached size or
// page of a neighbour counts. An entry without a path can only be kept as a shown one.
bool PictureCache::isNeeded(const Entry &entry) const
{
    if (std::find(m_shown.begin(), m_shown.end(), entry.key) != m_shown.end())
        return true;
    if (entry.path.isEmpty())
        return false;
    if (m_atRest)
        return (!m_after.isEmpty() && m_after.front() == entry.path) ||
               (!m_before.isEmpty() && m_before.front() == entry.path);
    return m_near.contains(entry.path);
}

// Nothing is dropped here; the new lists take effect at the next trim or rest.
void PictureCache::setNeighbours(const QStringList &after, const QStringList &before)
{
    m_after = after;
    m_before = before;
    m_near =
        QSet<QString>(after.begin(), after.end()) + QSet<QString>(before.begin(), before.end());
}

void PictureCache::setRestMs(int ms)
{
    m_restMs = ms;
    if (m_restTimer.isActive())
        m_restTimer.start(ms);
}

void PictureCache::rest()
{
    m_restTimer.stop();
    m_atRest = true;
    const qint64 before = m_cost;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Taken before erase(), which invalidates `it`.
        const auto next = std::next(it);
        if (!isNeeded(*it))
            erase(it);
        it = next;
    }
#ifdef __GLIBC__
    // Freed pixels of a few megabytes each sit in the heap until it is trimmed.
    if (m_cost < before)
        ::malloc_trim(0);
#endif
}

void PictureCache::dropOtherVersions(const FileIdentity &file)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const FileIdentity &held = it->key.file;
        const auto next = std::next(it);
        if (held.device == file.device && held.inode == file.inode && !(held == file))
            erase(it);
        it = next;
    }
}

// The shown keys, the neighbours and the rest timer are left as they are.
void PictureCache::clear()
{
    m_entries.clear();
    m_index.clear();
    m_cost = 0;
}

void PictureCache::setBudget(qint64 bytes)
{
    m_fixedBudget = bytes;
    trim(bytes);
}

// Works from the least recently used end in two passes: first entries that are not needed, then,
// if the total is still over budget, needed ones too. With a budget of 160 MiB the loose share is
// 10 MiB, so loose entries of 6 and 8 MiB lose the older one even when the total fits.
void PictureCache::trim(qint64 budget)
{
    // What no step is about to ask for goes first, and beyond its share at once.
    qint64 loose = 0;
    for (const Entry &entry : m_entries)
        if (!isNeeded(entry))
            loose += entry.cost;
    const qint64 looseShare = budget / LooseShareDivisor;
    auto it = m_entries.end();
    while (it != m_entries.begin() && (m_cost > budget || loose > looseShare)) {
        --it;
        if (isNeeded(*it))
            continue;
        loose -= it->cost;
        // `it` moves to the following entry before its old target is erased, so the decrement at
        // the top of the loop lands on the entry in front of the removed one.
        erase(std::exchange(it, std::next(it)));
    }
    while (m_cost > budget && !m_entries.empty())
        erase(std::prev(m_entries.end()));
}

void PictureCache::erase(Iterator it)
{
    m_cost -= it->cost;
    // The key lives in the list node, so the hash entry has to go before the node does.
    m_index.remove(it->key);
    m_entries.erase(it);
}
