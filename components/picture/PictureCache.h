#pragma once
// Decoded pictures kept for a moment, so that a step to a neighbour
// (prefetched) or back to a picture just seen shows it at once. What a step
// may ask for is kept first: the neighbours the list names and the last few
// pictures shown. Anything else is held only in a small share of the budget,
// and once the user has rested a while only the nearest neighbours and the
// last few shown stay. An entry belongs to one version of a file, so a file
// changed on disk is never shown from the cache.

#include "PictureRequest.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <deque>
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
    // Why a picture comes in: shown to the user, or decoded ahead.
    enum class Use
    {
        Shown,
        Ahead,
    };

    // Below this the neighbours of a large window would not fit; above it a
    // cache stops paying for itself.
    static constexpr qint64 MinBudget = qint64(32) << 20;
    static constexpr qint64 MaxBudget = qint64(256) << 20;
    // The picture on screen and the two before it: a step back is instant.
    static constexpr int KeepShown = 3;
    // Of the budget, what pictures no step is about to ask for may take.
    static constexpr int LooseShareDivisor = 16;
    // How long the user rests before only what the next step needs stays;
    // QUILLOM_CACHE_REST_MS replaces it.
    static constexpr int DefaultRestMs = 25000;

    // An eighth of the memory the program may use (the machine's, or its
    // control group's limit when lower), and a quarter of what is still free
    // (0: unknown) but not below MinBudget for that; at most MaxBudget.
    static qint64 budgetFor(qint64 usableMemory, qint64 availableMemory = 0);
    static qint64 defaultBudget();
    // What one decode may take of the memory the program may use (usable) and
    // of what is free now (0: unknown): at most cap, and less as memory runs
    // short, but never below MinDecodeLimit (a photo must still come).
    static constexpr qint64 MinDecodeLimit = qint64(64) << 20;
    static qint64 decodeLimitFor(qint64 cap, qint64 usableMemory, qint64 availableMemory);
    static qint64 decodeLimit(qint64 cap);

    // Its budget follows the system's memory as it changes.
    PictureCache();
    // A fixed budget.
    explicit PictureCache(qint64 budget);

    // Keeps a decoded still picture (failures, pages and animations, whose
    // frames come from a decoding process, are not kept). One larger
    // than the whole budget is not kept; others make room by dropping first
    // what no step is about to ask for, then the least recently used.
    // Entries of older versions of the same file go. When the system runs
    // short of memory, the cache holds no more than half of what it holds
    // and what is still free, so it shrinks as memory does. path names the
    // file for setNeighbours(); a Shown picture counts as a step.
    void insert(const PictureKey &key, const DecodedPicture &picture, const QString &path = {},
                Use use = Use::Shown);
    // The picture, counted as just shown; none when it is not held. Either
    // way a step: the rest begins anew.
    std::optional<DecodedPicture> find(const PictureKey &key);
    bool contains(const PictureKey &key) const { return m_index.contains(key); }
    // Drops every entry of the file but those of this version.
    void dropOtherVersions(const FileIdentity &file);
    void clear();

    // The files a step may go to next, nearest first: after and before the
    // one shown. While the user moves, all of them are kept; at rest only the
    // nearest on each side.
    void setNeighbours(const QStringList &after, const QStringList &before);

    qint64 budget() const;
    // Where free memory is learnt (SystemMemory::Available by default); 0: unknown.
    void setAvailableMemory(std::function<qint64()> probe) { m_available = std::move(probe); }
    // Where the memory the program may use is learnt (SystemMemory::Usable).
    void setUsableMemory(std::function<qint64()> probe) { m_usable = std::move(probe); }
    // A fixed budget from now on.
    void setBudget(qint64 bytes);
    qint64 cost() const { return m_cost; }
    int count() const { return int(m_index.size()); }

    int restMs() const { return m_restMs; }
    void setRestMs(int ms);
    // The user has rested: what no step needs next goes, and its memory
    // back to the system. Called by the rest timer.
    void rest();
    bool isAtRest() const { return m_atRest; }

    static qint64 costOf(const DecodedPicture &picture);

private:
    struct Entry
    {
        PictureKey key;
        DecodedPicture picture;
        qint64 cost = 0;
        QString path;
    };
    using Iterator = std::list<Entry>::iterator;

    // The budget, free memory already read.
    qint64 budgetWith(qint64 free) const;
    void step();
    void markShown(const PictureKey &key);
    bool isNeeded(const Entry &entry) const;
    void trim(qint64 budget);
    void erase(Iterator it);

    std::list<Entry> m_entries; // most recently used first
    QHash<PictureKey, Iterator> m_index;
    std::deque<PictureKey> m_shown; // the last few shown, newest first
    QStringList m_after, m_before;
    QSet<QString> m_near; // every neighbour named
    std::optional<qint64> m_fixedBudget;
    qint64 m_cost = 0;
    std::function<qint64()> m_available;
    std::function<qint64()> m_usable;
    QTimer m_restTimer;
    int m_restMs = DefaultRestMs;
    bool m_atRest = false;
};
