/*
 * Lists the names in one folder that match a mask and keeps the list and its selection current
 * while the folder changes on disk. A new folder or mask goes through listDirectory and applyRead
 * to ApplyListing; a change on disk goes from the watch through entryChanged and refresh to
 * applyRefresh, which finds the selection again by name. Answers that come too late are dropped by
 * two counters, m_request for folder readings and m_generation for refreshes. While m_rebuilding
 * is set, selection changes made by code raise no OnClick.
 */
#include "TFileListBox.h"

#include "Exceptions.h"
#include "Glyphs.h"
#include "IoCall.h"
#include "ListItemDelegate.h"
#include "PathText.h"
#include "TApplication.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <sys/inotify.h>

namespace {
// A copy in progress writes on and on; a writer that never closes is taken
// as done once it has been quiet this long.
constexpr int kWriteQuietMs = 1000;
// A closed file needs just a short pause. Each further event restarts the timer, so a burst of
// closes ends in one SelectedFileChanged.
constexpr int kClosedSettleMs = 100;
} // namespace

// Holds two lists that share their row numbers: the names as read, used to build paths and compare
// files, and the same names made fit for display. Both must change together.
class TFileListBox::Model : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void reset(QStringList names)
    {
        beginResetModel();
        m_names = std::move(names);
        m_display.clear();
        m_display.reserve(m_names.size());
        for (const QString &n : std::as_const(m_names))
            m_display.append(PathForDisplay(n));
        endResetModel();
    }
    const QStringList &names() const { return m_names; }
    void remove(int row)
    {
        // Both lists lose the same row between the begin and end calls, so that the view never
        // sees them out of step. The row must exist.
        beginRemoveRows({}, row, row);
        m_names.removeAt(row);
        m_display.removeAt(row);
        endRemoveRows();
    }
    bool showGlyphs = false;

    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : int(m_names.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_names.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return m_display[index.row()];
        case Qt::DecorationRole:
            if (!showGlyphs)
                return {};
            return Glyph(isExecutable(m_names[index.row()]) ? GlyphKind::Executable
                                                            : GlyphKind::File);
        default:
            return {};
        }
    }

private:
    static bool isExecutable(const QString &name)
    {
        // The last dot counts: "SETUP.EXE" gives ".exe" and is a program, "a.exe.txt" gives ".txt"
        // and is not. A name without a dot is not one either.
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0)
            return false;
        const QString ext = name.mid(dot).toLower();
        return ext == u".exe" || ext == u".com" || ext == u".bat" || ext == u".pif";
    }

    QStringList m_names;
    QStringList m_display;
};

TFileListBox::TFileListBox(QWidget *parent)
    : QListView(parent), m_model(new Model(this)), m_delegate(new ListItemDelegate(this)),
      m_watch(new FolderWatch(this)), m_settle(new QTimer(this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Code that rebuilds the list sets this flag and does its own announcing, so just the
        // remaining changes count as a choice.
        if (m_rebuilding)
            return;
        m_wishName.clear(); // the user chose before the wished file was listed
        m_firstDirectory.clear();
        emit OnClick();
        announceNeighbours();
    });
    m_watch->OnEntry = [this](const FileEvent &e) { entryChanged(e); };
    m_watch->OnRefresh = [this] { refresh(); };
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, [this] {
        // The selection may have been lost while the timer ran; then there is no file to report.
        if (ItemIndex() >= 0)
            emit SelectedFileChanged(FileName());
    });
    // Builds the patterns for the initial mask. While m_loading is set this lists nothing.
    SetMask(m_mask);
}

TFileListBox::~TFileListBox() = default;

QString TFileListBox::Directory() const
{
    return PathFromBytes(m_directory);
}

void TFileListBox::SetDirectory(const QString &directory)
{
    listDirectory(Drives::Resolve(directory), m_mask);
}

void TFileListBox::setPatterns()
{
    m_patterns.clear();
    for (const QString &pattern : SplitMask(m_mask))
        m_patterns.emplace_back(pattern);
}

void TFileListBox::SetMask(const QString &mask)
{
    // The old mask is kept for two kinds of failure: one that comes at once is undone in the catch
    // below, one that comes late in the callback of listDirectory, which gets the old mask as its
    // third argument.
    const QString previous = std::exchange(m_mask, mask);
    setPatterns();
    // Until Loaded has run, the mask and its patterns are just stored; the listing follows from
    // there.
    if (m_loading)
        return;
    try {
        // Until it has a directory of its own the list shows the working directory.
        listDirectory(m_directory.isEmpty() ? GetCurrentDir() : m_directory, m_mask, previous);
    } catch (...) {
        m_mask = previous;
        setPatterns();
        throw;
    }
}

void TFileListBox::Update()
{
    listDirectory(m_directory.isEmpty() ? GetCurrentDir() : m_directory, m_mask);
}

void TFileListBox::listDirectory(const QByteArray &directory, const QString &mask,
                                 const QString &maskBefore)
{
    // Counting up first makes any earlier reading stale. If reading 5 is still on its way when the
    // user opens another folder, m_request becomes 6 and the answer to 5 is dropped.
    const quint64 request = ++m_request;
    // The folder and the mask are captured by value, because the reading may outlast this call.
    IoCall<FolderRead> read(
        [directory, mask] { return FolderRead::Read(directory, false, true, mask); });
    if (read.Wait()) {
        applyRead(read.Take());
        return;
    }
    // The disk does not answer: the list says so, and the user may go elsewhere.
    showReading(true);
    read.Then(this, [this, request, mask, maskBefore](IoCall<FolderRead> done) {
        if (request != m_request)
            return; // the user has moved on
        Dispatch([&] {
            try {
                applyRead(done.Take());
            } catch (...) {
                // Brings back the names put aside when the reading began, so a late failure leaves
                // the earlier list in place.
                showReading(false);
                // A mask to go back to is passed by SetMask alone. It is restored only if the mask
                // that failed is still the one set, and MaskChanged tells other controls of the
                // return.
                if (!maskBefore.isNull() && m_mask == mask) {
                    m_mask = maskBefore;
                    setPatterns();
                    emit MaskChanged(m_mask);
                }
                throw;
            }
        });
    });
}

void TFileListBox::applyRead(FolderRead read)
{
    // The folder is entered before the list is touched, so an exception here leaves the old names
    // and selection as they were.
    SetCurrentDir(read.directory, read.handle->fd());
    ApplyListing(std::move(read.listing));
}

void TFileListBox::SetReading(bool reading)
{
    // Drops a reading of this list's own that is still on its way; its answer would otherwise
    // replace what the caller is about to show.
    ++m_request;
    showReading(reading);
}

void TFileListBox::showReading(bool reading)
{
    // A second call with true must stop here: it would put the already emptied list aside over the
    // saved names and lose them.
    if (reading == m_reading)
        return;
    const QScopedValueRollback guard(m_rebuilding, true);
    // A refresh begun earlier must not fill the list while it shows the reading text, nor
    // overwrite the names brought back.
    ++m_generation;
    m_settle->stop();
    m_reading = reading;
    if (reading) {
        m_watch->Stop();
        m_shelved = m_model->names();
        m_model->reset({});
    } else {
        m_model->reset(std::exchange(m_shelved, {}));
        // The watch was stopped when the reading began. The two extra events are what entryChanged
        // needs to notice writing to the selected file.
        if (!m_directory.isEmpty())
            m_watch->Watch(m_directory, m_directory, IN_MODIFY | IN_CLOSE_WRITE);
    }
    setCurrentIndex(QModelIndex());
    viewport()->update();
    emit Listed(m_model->names());
    announceNeighbours();
}

void TFileListBox::paintEvent(QPaintEvent *event)
{
    // The base class paints first, so the text lies on top of its background; the model is empty
    // meanwhile.
    QListView::paintEvent(event);
    if (!m_reading)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(viewport()->rect().adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop,
                     FolderRead::ReadingText());
}

// Puts in a finished listing, then carries out what was asked for in advance. The guard ends
// before the selecting starts, so taking the first row does raise OnClick. A wished file goes
// first: once it is selected, ItemIndex() is no longer -1 and the first row is left alone.
void TFileListBox::ApplyListing(Listing listing)
{
    // One made under a mask since replaced is followed by one under the new mask.
    const bool underMask = listing.mask == m_mask;
    {
        const QScopedValueRollback guard(m_rebuilding, true);
        applyListing(std::move(listing));
    }
    selectWished(underMask);
    if (m_firstDirectory.isEmpty())
        return;
    // Another folder cancels the request. The right folder under an outdated mask keeps it for the
    // next listing.
    if (m_directory != m_firstDirectory) {
        m_firstDirectory.clear();
    } else if (underMask) {
        m_firstDirectory.clear();
        if (Count() > 0 && ItemIndex() < 0) {
            const QModelIndex first = m_model->index(0);
            selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
            scrollTo(first);
        }
    }
}

void TFileListBox::SelectFirstWhenListed(const QString &directory)
{
    // The path is later compared byte for byte with m_directory, so trailing slashes are cut:
    // "/home/a//" becomes "/home/a", while "/" stays.
    m_firstDirectory = PathToBytes(directory);
    while (m_firstDirectory.size() > 1 && m_firstDirectory.endsWith('/'))
        m_firstDirectory.chop(1);
}

// Takes the selected row out of the list, without touching the file, and selects the one that
// moves into its place. After the last row the new last one is taken: of 5 rows, removing row 4
// leaves 4, and qMin(4, 3) selects row 3.
void TFileListBox::RemoveSelected()
{
    const int row = ItemIndex();
    if (row < 0)
        return;
    {
        const QScopedValueRollback guard(m_rebuilding, true);
        m_settle->stop();
        m_model->remove(row);
        // Removing a row can make the view select a neighbour by itself. Clearing that under the
        // guard makes the selection below a real change, which raises OnClick once.
        selectionModel()->clearSelection();
    }
    // With nothing left to select, no selection change follows, so OnClick and the empty
    // neighbours are sent by hand.
    if (Count() == 0) {
        emit OnClick();
        announceNeighbours();
        return;
    }
    const QModelIndex next = m_model->index(qMin(row, Count() - 1));
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect);
    scrollTo(next);
}

void TFileListBox::applyListing(Listing listing)
{
    // Everything tied to the former folder ends here: both counters make pending readings and
    // refreshes stale, and the timer, the names put aside and the halves of renames are dropped.
    ++m_request;
    ++m_generation;
    m_reading = false;
    m_shelved.clear();
    viewport()->update();
    m_settle->stop();
    m_renames.clear();
    m_renamedSelection.clear();
    m_directory = std::move(listing.directory);
    m_model->reset(std::move(listing.names));
    setCurrentIndex(QModelIndex());
    // Tells the call queued by Loaded that a first listing is no longer needed.
    m_listed = true;
    // What came or went between the reading and the watch shows in a moment.
    if (listing.watch)
        m_watch->Adopt(std::move(listing.watch));
    else if (m_watch->Directory() != m_directory)
        m_watch->Watch(m_directory, m_directory, IN_MODIFY | IN_CLOSE_WRITE);
    else
        m_watch->RequestRefresh();
    emit Listed(m_model->names());
    announceNeighbours();
}

void TFileListBox::SelectWhenListed(const QString &directory, const QString &name)
{
    // Stored before OnClick is raised: with no row selected, FileName() answers with this wished
    // path, so the handlers already get the chosen file. The guard below matters too, as an
    // unguarded selection change would clear the wish.
    m_wishDirectory = PathToBytes(directory);
    m_wishName = name;
    {
        // Whatever was selected is left: the chosen file is the one now.
        const QScopedValueRollback guard(m_rebuilding, true);
        m_settle->stop();
        selectionModel()->clearSelection();
    }
    emit OnClick();
    announceNeighbours();
}

void TFileListBox::selectWished(bool underMask)
{
    if (m_wishName.isEmpty())
        return;
    if (m_directory != m_wishDirectory) {
        m_wishName.clear(); // the user went elsewhere first
        return;
    }
    // The wished name may be absent merely because of the old mask, so the wish waits for the
    // listing under the new one.
    if (!underMask)
        return;
    // Taken out before the search, so that FileName() no longer gives the wished path if the name
    // is not found.
    const QString name = std::exchange(m_wishName, {});
    const qsizetype row = m_model->names().indexOf(name);
    if (row < 0) {
        // Shown all the same, as OnClick asked, but not listed here: the
        // file name is no longer that file's.
        announceNeighbours();
        return;
    }
    // Shown already, when it was chosen: no second OnClick, no second look.
    const QModelIndex index = m_model->index(int(row));
    {
        const QScopedValueRollback guard(m_rebuilding, true);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    scrollTo(index);
    announceNeighbours();
}

QString TFileListBox::wishedPath() const
{
    return m_wishName.isEmpty() ? QString() : JoinPath(PathFromBytes(m_wishDirectory), m_wishName);
}

bool TFileListBox::MaskMatches(const QString &mask, const QString &name)
{
    // Names that start with a dot never match, whatever the mask. For the others one matching
    // pattern is enough, and the name is case-folded before the comparison.
    if (name.startsWith(u'.'))
        return false;
    const QString folded = name.toCaseFolded();
    const QStringList patterns = SplitMask(mask);
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const QString &p) { return Wildcard(p).Matches(folded); });
}

// The same rule as MaskMatches, but with the patterns prepared by setPatterns, since this runs for
// events from the watch, which can come in great numbers.
bool TFileListBox::matchesMask(const QByteArray &name) const
{
    if (name.startsWith('.'))
        return false;
    const QString folded = PathFromBytes(name).toCaseFolded();
    return std::any_of(m_patterns.begin(), m_patterns.end(),
                       [&](const Wildcard &w) { return w.Matches(folded); });
}

QString TFileListBox::selectedName() const
{
    const int index = ItemIndex();
    return index < 0 ? QString() : Item(index);
}

void TFileListBox::entryChanged(const FileEvent &e)
{
    const QString selected = selectedName();
    const bool isSelected = !selected.isEmpty() && PathFromBytes(e.name) == selected;
    // Writing changes no names, so these events end here. What follows deals with names that come,
    // go or change.
    if (e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
        // The selected file's writing: shown anew once it ends. Nothing is
        // listed or unlisted by it.
        if (isSelected && !(e.mask & IN_ISDIR))
            m_settle->start((e.mask & IN_CLOSE_WRITE) ? kClosedSettleMs : kWriteQuietMs);
        return;
    }
    if (e.mask & IN_MOVED_FROM) {
        if (m_renames.size() > 4096)
            m_renames.clear(); // halves whose other half went elsewhere
        // The two halves of a rename carry the same cookie. For "a.txt" renamed to "b.txt" with
        // cookie 7, the first half stores 7 with "a.txt"; the second takes it out and, if "a.txt"
        // is selected, leaves "b.txt" for applyRefresh to select. A file moved in from another
        // folder has no stored half, so its old name is empty.
        m_renames.insert(e.cookie, e.name);
    } else if (e.mask & IN_MOVED_TO) {
        // A rename of the selected file takes the selection along.
        const QByteArray from = m_renames.take(e.cookie);
        if (!selected.isEmpty() && !from.isEmpty() && PathFromBytes(from) == selected)
            m_renamedSelection = PathFromBytes(e.name);
        else if (isSelected)
            m_settle->start(kClosedSettleMs); // another file moved in over it
    }
    // Names outside the mask cause no new reading. In a rename each half is tested by itself, so
    // going from a listed name to an unlisted one still refreshes.
    if (matchesMask(e.name))
        m_watch->RequestRefresh();
}

void TFileListBox::refresh()
{
    // Read and sorted off the GUI thread: a folder of 100 000 entries takes a
    // while, and a storm of changes asks for it again and again.
    const quint64 generation = m_generation;
    // Folder and mask are copied, because the members may change in the GUI thread while this
    // runs.
    IoCall<Listing> listing([directory = m_directory, mask = m_mask] {
        try {
            return FileListing::Make(directory, ReadDirectory(directory), mask);
        } catch (const EInOutError &) {
            return Listing{directory, {}, -1, mask, {}}; // gone or closed to us: nothing to list
        }
    });
    listing.Then(this, [this, generation](IoCall<Listing> done) {
        // The watch is told of the end even if the result is then dropped as stale.
        m_watch->RefreshDone();
        if (generation == m_generation)
            applyRefresh(done.Take());
    });
}

void TFileListBox::applyRefresh(Listing listing)
{
    if (listing.names == m_model->names())
        return; // the change was none of this list's
    const QScopedValueRollback guard(m_rebuilding, true);
    // Where the selection, the cursor and the view were, by name: the same file
    // may sit at another row now.
    const QStringList &names = m_model->names();
    // Notes a row as its name and the number of equal names above it. In "a", "a", "b", row 1
    // becomes ("a", 1); find then passes over the first "a", counted as 0, and returns the second.
    auto place = [&](int row) {
        if (row < 0 || row >= names.size())
            return std::pair<QString, int>{};
        return std::pair{names[row],
                         int(std::count(names.begin(), names.begin() + row, names[row]))};
    };
    auto selected = place(ItemIndex());
    // After a rename the old name would not be found any more, so the new one takes its place.
    if (!m_renamedSelection.isEmpty())
        selected = {std::exchange(m_renamedSelection, {}), 0};
    const auto current = place(currentIndex().row());
    const int topRow = indexAt(QPoint(0, 0)).row();
    const auto top = place(topRow);
    m_renames.clear();

    // From here on, names refers to the new list; the calls of place must therefore all stand
    // above this line.
    m_model->reset(std::move(listing.names));
    auto find = [&](const std::pair<QString, int> &p) {
        if (p.first.isEmpty())
            return QModelIndex();
        int seen = 0;
        const QStringList &now = m_model->names();
        for (int i = 0; i < now.size(); ++i)
            if (now[i] == p.first && seen++ == p.second)
                return m_model->index(i);
        return QModelIndex();
    };
    // If the file is still listed, it is selected at its new row without OnClick, and a running
    // m_settle goes on, so a write noticed before is still reported.
    const QModelIndex sel = find(selected);
    if (sel.isValid()) {
        selectionModel()->setCurrentIndex(sel, QItemSelectionModel::ClearAndSelect);
    } else {
        m_settle->stop(); // the selected file went away: nothing to show anew
        if (!selected.first.isEmpty())
            emit SelectedFileGone(JoinPath(Directory(), selected.first));
        // Moves the cursor without selecting: the loss of the selected file must not choose
        // another one.
        if (const QModelIndex cur = find(current); cur.isValid())
            selectionModel()->setCurrentIndex(cur, QItemSelectionModel::NoUpdate);
    }
    // topRow is -1 if no entry lay at the top corner. If the top entry has gone, the same row
    // number is used, or the last row: for row 40 with 30 rows left that is row 29.
    if (topRow >= 0 && m_model->rowCount({}) > 0) {
        QModelIndex first = find(top);
        if (!first.isValid())
            first = m_model->index(qMin(topRow, m_model->rowCount({}) - 1));
        // A reset merely schedules the new layout. It has to be done now, or scrollTo would work
        // with outdated positions.
        executeDelayedItemsLayout();
        scrollTo(first, PositionAtTop);
    }
    emit Listed(m_model->names());
    announceNeighbours();
}

void TFileListBox::SetShowGlyphs(bool show)
{
    m_showGlyphs = show;
    m_model->showGlyphs = show;
    // The flag is read in data() while painting, so a repaint is enough and the rows stay as they
    // are.
    viewport()->update();
}

int TFileListBox::ItemHeight() const
{
    return m_delegate->ItemHeight();
}

void TFileListBox::SetItemHeight(int height)
{
    m_delegate->SetItemHeight(height);
    // The rows take their height from the delegate, so the view has to lay them out again.
    scheduleDelayedItemsLayout();
}

int TFileListBox::Count() const
{
    return int(m_model->names().size());
}

QString TFileListBox::Item(int index) const
{
    // An index out of range gives an empty string.
    return m_model->names().value(index);
}

// The selected row, or -1. The cursor does not count: after a selected file has gone, there may be
// a current row with nothing selected.
int TFileListBox::ItemIndex() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

// The path of the selected file; without one, the path of a file wished for but not yet listed, or
// else an empty string.
QString TFileListBox::FileName() const
{
    const int index = ItemIndex();
    if (index < 0)
        return wishedPath();
    return JoinPath(Directory(), Item(index));
}

// No name is accepted as a link here, so the answer is false whatever is asked.
bool TFileListBox::SetLink(const QString &, QWidget *)
{
    return false;
}

void TFileListBox::Loaded()
{
    // From now on SetMask lists at once instead of just storing the mask.
    m_loading = false;
    // Listed once the form's own start-up code has run, unless that, or a
    // linked directory list, has listed a folder or is reading one for it by
    // then: a second reading would ask a slow share all over again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_listed && !m_reading)
                Dispatch([this] { Update(); });
        },
        Qt::QueuedConnection);
}

QModelIndex TFileListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // With nothing selected the first step of the keyboard selects the entry
    // under the cursor (the first one), as a list box does.
    if (!selectionModel()->hasSelection() && m_model->rowCount({}) > 0 &&
        (action == MoveDown || action == MoveNext || action == MoveUp || action == MovePrevious)) {
        const QModelIndex target = currentIndex().isValid() ? currentIndex() : m_model->index(0);
        // Selected here because the target may already be the current row. The view sees no move
        // in that case and would leave it unselected.
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        return target;
    }
    return QListView::moveCursor(action, modifiers);
}

// Moves the selection as the given key would in the list itself, for callers that hold a key code.
// Going through moveCursor keeps its rule for the first step; other keys do nothing.
void TFileListBox::MoveSelection(int key)
{
    CursorAction action;
    switch (key) {
    case Qt::Key_Up:
        action = MoveUp;
        break;
    case Qt::Key_Down:
        action = MoveDown;
        break;
    case Qt::Key_PageUp:
        action = MovePageUp;
        break;
    case Qt::Key_PageDown:
        action = MovePageDown;
        break;
    case Qt::Key_Home:
        action = MoveHome;
        break;
    case Qt::Key_End:
        action = MoveEnd;
        break;
    default:
        return;
    }
    const QModelIndex target = moveCursor(action, Qt::NoModifier);
    if (!target.isValid())
        return;
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    scrollTo(target);
}

// Sends the paths around the selected file, nearest first on each side, cut off at the ends of the
// list. With row 1 of 3 selected, row 2 is after and row 0 before. With nothing selected both
// lists go out empty, so that receivers do not keep the former neighbours.
void TFileListBox::announceNeighbours()
{
    QStringList after, before;
    const int index = ItemIndex();
    if (index >= 0) {
        const QString directory = Directory();
        for (int i = 1; i <= NeighbourCount; ++i) {
            if (index + i < Count())
                after.append(JoinPath(directory, Item(index + i)));
            if (index - i >= 0)
                before.append(JoinPath(directory, Item(index - i)));
        }
    }
    emit Neighbours(after, before);
}
