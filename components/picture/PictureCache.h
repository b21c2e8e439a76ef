#pragma once
// Decoded pictures kept for a moment, so that going to a neighbour (prefetched)
// or back shows it at once. Held within a budget of bytes, least recently used
// first out; an entry belongs to one version of a file, so a file changed on
// disk is never shown from the cache.

#include "PictureRequest.h"

#include <QHash>
#include <functional>
#include <list>
#include <optional>

// The version of the file a path names now (see FileIdentity); none when it
// cannot be looked at or is no regular file.
std::optional<FileIdentity> FileIdentityOf(const QString &path);

struct PictureKey
{
    FileIdentity file;
    QSize box; // as asked for (PictureRequest::box)
    int page = 0;

    friend bool operator==(const PictureKey &, const PictureKey &) = default;
};
size_t qHash(const PictureKey &key, size_t seed = 0);

class PictureCache
{
public:
    // 256 MB, but never more than an eighth of the memory the program may
    // use (the machine's, or its control group's limit when lower).
    static qint64 defaultBudget();
    static qint64 budgetFor(qint64 usableMemory);

    explicit PictureCache(qint64 budget = defaultBudget());

    // Keeps a decoded still picture (failures, pages and animations, whose
    // frames come from a decoding process, are not kept). One larger
    // than the whole budget is not kept; others make room by dropping the
    // least recently used. Entries of older versions of the same file go.
    // When the system runs short of memory, the cache holds no more than half
    // of what it holds and what is still free, so it shrinks as memory does.
    void insert(const PictureKey &key, const DecodedPicture &picture);
    // The picture, counted as just used; none when it is not held.
    std::optional<DecodedPicture> find(const PictureKey &key);
    bool contains(const PictureKey &key) const { return m_index.contains(key); }
    // Drops every entry of the file but those of this version.
    void dropOtherVersions(const FileIdentity &file);
    void clear();

    qint64 budget() const { return m_budget; }
    // Where free memory is learnt (SystemMemory::Available by default); 0: unknown.
    void setAvailableMemory(std::function<qint64()> probe) { m_available = std::move(probe); }
    void setBudget(qint64 bytes);
    qint64 cost() const { return m_cost; }
    int count() const { return int(m_index.size()); }

    static qint64 costOf(const DecodedPicture &picture);

private:
    struct Entry
    {
        PictureKey key;
        DecodedPicture picture;
        qint64 cost = 0;
    };
    void trim(qint64 budget);
    void erase(std::list<Entry>::iterator it);

    std::list<Entry> m_entries; // most recently used first
    QHash<PictureKey, std::list<Entry>::iterator> m_index;
    qint64 m_budget;
    qint64 m_cost = 0;
    std::function<qint64()> m_available;
};
