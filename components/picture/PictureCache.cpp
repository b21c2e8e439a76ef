#include "PictureCache.h"

#include "PathText.h"
#include "SystemMemory.h"

#include <sys/stat.h>
#include <unistd.h>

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

qint64 PictureCache::budgetFor(qint64 usableMemory)
{
    constexpr qint64 Budget = qint64(256) << 20;
    return usableMemory > 0 ? qMin(Budget, usableMemory / 8) : Budget;
}

qint64 PictureCache::defaultBudget()
{
    return budgetFor(SystemMemory::Usable());
}

PictureCache::PictureCache(qint64 budget)
    : m_budget(budget), m_available([] { return SystemMemory::Available(); })
{}

qint64 PictureCache::costOf(const DecodedPicture &picture)
{
    // Pixels and an animation's bytes; the rest is small.
    return picture.image.sizeInBytes() + picture.animation.size() + 256;
}

void PictureCache::insert(const PictureKey &key, const DecodedPicture &picture)
{
    if (picture.kind != DecodedPicture::Picture || picture.animationSession ||
        !picture.animation.isEmpty() || key.file.isNull())
        return;
    dropOtherVersions(key.file);
    if (const auto found = m_index.constFind(key); found != m_index.cend())
        erase(*found);
    const qint64 cost = costOf(picture);
    const qint64 free = m_available();
    const qint64 budget = free > 0 ? qMin(m_budget, (m_cost + free) / 2) : m_budget;
    if (cost > budget) {
        trim(budget);
        return;
    }
    trim(budget - cost);
    m_entries.push_front({key, picture, cost});
    m_index.insert(key, m_entries.begin());
    m_cost += cost;
}

std::optional<DecodedPicture> PictureCache::find(const PictureKey &key)
{
    const auto found = m_index.constFind(key);
    if (found == m_index.cend())
        return std::nullopt;
    m_entries.splice(m_entries.begin(), m_entries, *found);
    return m_entries.front().picture;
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

void PictureCache::clear()
{
    m_entries.clear();
    m_index.clear();
    m_cost = 0;
}

void PictureCache::setBudget(qint64 bytes)
{
    m_budget = bytes;
    trim(bytes);
}

void PictureCache::trim(qint64 budget)
{
    while (m_cost > budget && !m_entries.empty())
        erase(std::prev(m_entries.end()));
}

void PictureCache::erase(std::list<Entry>::iterator it)
{
    m_cost -= it->cost;
    m_index.remove(it->key);
    m_entries.erase(it);
}
