/*
 * Turns key presses on a picture's path into a move through the sorted picture names of its
 * folder. Step and Follow only note what is wanted and call read, which fetches the listing or
 * finds the kept one still good; apply stores it, and walk then uses up the noted request and
 * emits the signals. One reading runs at a time, and requests made meanwhile change the noted
 * state that walk will see.
 */
#include "PictureWalk.h"

#include "DirectoryEntries.h"
#include "Exceptions.h"
#include "FileSystem.h"
#include "FolderRead.h"
#include "FormatLists.h"
#include "PathText.h"
#include "TApplication.h"
#include "TFileListBox.h"

#include <QSet>
#include <algorithm>
#include <utility>

namespace {

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QByteArray folderOf(const QString &path)
{
    return ParentDir(PathToBytes(path));
}

} // namespace

PictureWalk::PictureWalk(QObject *parent) : QObject(parent) {}

bool PictureWalk::IsReadablePictureName(const QString &name)
{
    static const QSet<QString> extensions = [] {
        const QStringList all = FormatExtensions();
        return QSet<QString>(all.begin(), all.end());
    }();
    // A dot in first place does not count: ".png" has no extension here, while "a.PNG" is looked
    // up as "png".
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && extensions.contains(name.mid(dot + 1).toCaseFolded());
}

void PictureWalk::Step(const QString &path, int key)
{
    // Presses add up only while a walk from the same path is still waiting; otherwise the count
    // starts afresh.
    if (path != m_from || !m_stepping) {
        m_from = path;
        m_steps = 0;
        m_toEnd.reset();
    }
    m_stepping = true;
    switch (key) {
    case Qt::Key_Up:
        --m_steps;
        break;
    case Qt::Key_Down:
        ++m_steps;
        break;
    case Qt::Key_PageUp:
        m_steps -= PageSize;
        break;
    case Qt::Key_PageDown:
        m_steps += PageSize;
        break;
    case Qt::Key_Home:
        m_toEnd = false;
        break;
    case Qt::Key_End:
        m_toEnd = true;
        break;
    default:
        return;
    }
    read(folderOf(path));
}

void PictureWalk::Follow(const QString &path)
{
    if (m_stepping && m_reading.Valid() && !m_reading.Ready())
        return; // the step under way announces them
    m_from = path;
    m_steps = 0;
    m_toEnd.reset();
    m_stepping = false;
    read(folderOf(path));
}

void PictureWalk::read(const QByteArray &directory)
{
    if (m_reading.Valid() && !m_reading.Ready())
        return; // the walk goes on once it answers
    // The kept stamp counts only for the same folder; -1 forces a full reading.
    const qint64 known = m_listing.directory == directory ? m_listing.stamp : -1;
    m_reading = IoCall<std::optional<Listing>>([directory, known]() -> std::optional<Listing> {
        // Unchanged since it was read: the names are still good.
        const qint64 stamp = DirectoryStamp(directory);
        if (known != -1 && stamp == known)
            return std::nullopt;
        Listing listing{directory, stamp, {}};
        for (const DirEntry &entry : ReadDirectory(directory)) {
            const QString name = PathFromBytes(entry.name);
            if (entry.kind == EntryKind::File && IsReadablePictureName(name))
                listing.names.append(name);
        }
        SortNames(listing.names);
        return listing;
    });
    const auto done = [this](IoCall<std::optional<Listing>> call) {
        // Left empty in two cases: the folder is unchanged and m_listing still holds, or the
        // reading failed and m_listing was emptied, so that walk finds no matching folder and
        // announces no neighbours.
        std::optional<Listing> listing;
        try {
            listing = call.Take();
        } catch (const EInOutError &) {
            // The folder is gone or closed to us: nothing to walk to.
            m_listing = Listing{};
        }
        apply(std::move(listing));
    };
    // An answer that comes within the wait is used at once, in this very call, so the signals may
    // be emitted before Step or Follow returns.
    if (m_reading.Wait())
        return done(m_reading);
    m_reading.Then(this,
                   [done](IoCall<std::optional<Listing>> call) { Dispatch([&] { done(call); }); });
}

void PictureWalk::apply(std::optional<Listing> read)
{
    if (read)
        m_listing = std::move(*read);
    walk();
}

// Sorts a copy with the name added, so the place follows the same order as the listing, whatever
// SortNames does.
int PictureWalk::insertionPoint(const QString &name) const
{
    QStringList with = m_listing.names;
    with.append(name);
    SortNames(with);
    return int(with.indexOf(name));
}

void PictureWalk::walk()
{
    // The request is cleared before anything is emitted: a slot that calls Step or Follow again
    // starts from a clean state.
    const bool stepping = std::exchange(m_stepping, false);
    const int steps = std::exchange(m_steps, 0);
    const std::optional<bool> toEnd = std::exchange(m_toEnd, std::nullopt);
    if (m_listing.directory != folderOf(m_from)) {
        emit Neighbours({}, {});
        return;
    }
    const QStringList &names = m_listing.names;
    const QString directory = PathFromBytes(m_listing.directory);
    int at = int(names.indexOf(nameOf(m_from)));
    if (stepping && !names.isEmpty()) {
        int target = 0;
        if (toEnd) {
            target = *toEnd ? int(names.size()) - 1 : 0;
        } else if (at >= 0) {
            target = at + steps;
        } else {
            // Gone since (moved to the trash, renamed): a step goes on from
            // where it stood rather than back to the start.
            const int next = insertionPoint(nameOf(m_from));
            // With a, c, e listed and b gone, next is 1, already one step down: Down gives 1 + 1 -
            // 1 = 1 (c), Up gives 1 - 1 = 0 (a).
            target = steps > 0 ? next + steps - 1 : next + steps;
        }
        target = std::clamp(target, 0, int(names.size()) - 1);
        // A step held back at either end leaves target equal to at: Stepped stays silent, but the
        // neighbours are still announced.
        if (target != at) {
            at = target;
            m_from = JoinPath(directory, names[at]);
            emit Stepped(m_from);
        }
    }
    QStringList after, before;
    // Still -1 when Follow was given a name the listing lacks; both lists then go out empty.
    if (at >= 0) {
        for (int i = 1; i <= TFileListBox::NeighbourCount; ++i) {
            if (at + i < names.size())
                after.append(JoinPath(directory, names[at + i]));
            if (at - i >= 0)
                before.append(JoinPath(directory, names[at - i]));
        }
    }
    emit Neighbours(after, before);
}
