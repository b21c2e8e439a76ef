#include "TFileListBox.h"

#include "Glyphs.h"
#include "PathText.h"
#include "TApplication.h"
#include "TListItemDelegate.h"

#include <QAbstractListModel>
#include <QScopedValueRollback>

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
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0)
            return false;
        const QString ext = name.mid(dot).toLower();
        return ext == u".exe" || ext == u".com" || ext == u".bat" || ext == u".pif";
    }

    QStringList m_names;
    QStringList m_display;
};

TFileListBox::Listing TFileListBox::MakeListing(const QByteArray &directory,
                                                const std::vector<DirEntry> &entries,
                                                const QString &mask)
{
    QStringList files;
    QStringList folded;
    for (const DirEntry &e : entries) {
        if (e.kind != EntryKind::File)
            continue;
        files.append(PathFromBytes(e.name));
        folded.append(files.back().toCaseFolded());
    }
    // Each pattern in turn, nothing merged: a name two patterns match is listed twice.
    Listing listing{directory, {}};
    for (const QString &pattern : SplitMask(mask)) {
        const TWildcard wildcard(pattern);
        for (qsizetype i = 0; i < files.size(); ++i)
            if (wildcard.Matches(folded[i]))
                listing.names.append(files[i]);
    }
    SortNames(listing.names);
    return listing;
}

TFileListBox::TFileListBox(QWidget *parent)
    : QListView(parent), m_model(new Model(this)), m_delegate(new TListItemDelegate(this))
{
    setModel(m_model);
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_rebuilding)
            return;
        emit OnClick();
        announceNeighbours();
    });
}

TFileListBox::~TFileListBox() = default;

QString TFileListBox::Directory() const
{
    return PathFromBytes(m_directory);
}

void TFileListBox::SetDirectory(const QString &directory)
{
    listDirectory(TDrives::Resolve(directory), m_mask);
}

void TFileListBox::SetMask(const QString &mask)
{
    const QString previous = std::exchange(m_mask, mask);
    if (m_loading)
        return;
    try {
        Update();
    } catch (...) {
        m_mask = previous;
        throw;
    }
}

void TFileListBox::Update()
{
    // Until it has a directory of its own the list shows the working directory.
    listDirectory(m_directory.isEmpty() ? GetCurrentDir() : m_directory, m_mask);
}

void TFileListBox::listDirectory(const QByteArray &directory, const QString &mask)
{
    Listing listing = MakeListing(directory, ReadDirectory(directory), mask);
    SetCurrentDir(directory);
    ApplyListing(std::move(listing));
}

void TFileListBox::ApplyListing(Listing listing)
{
    const QScopedValueRollback guard(m_rebuilding, true);
    m_directory = std::move(listing.directory);
    m_model->reset(std::move(listing.names));
    setCurrentIndex(QModelIndex());
    m_listed = true;
    announceNeighbours();
}

void TFileListBox::SetShowGlyphs(bool show)
{
    m_showGlyphs = show;
    m_model->showGlyphs = show;
    viewport()->update();
}

int TFileListBox::ItemHeight() const
{
    return m_delegate->ItemHeight();
}

void TFileListBox::SetItemHeight(int height)
{
    m_delegate->SetItemHeight(height);
    scheduleDelayedItemsLayout();
}

int TFileListBox::Count() const
{
    return int(m_model->names().size());
}

QString TFileListBox::Item(int index) const
{
    return m_model->names().value(index);
}

int TFileListBox::ItemIndex() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QString TFileListBox::FileName() const
{
    const int index = ItemIndex();
    if (index < 0)
        return {};
    return JoinPath(Directory(), Item(index));
}

bool TFileListBox::SetLink(const QString &, QWidget *)
{
    return false;
}

void TFileListBox::Loaded()
{
    m_loading = false;
    if (!m_listed)
        Dispatch([this] { Update(); });
}

QModelIndex TFileListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // With nothing selected the first step of the keyboard selects the entry
    // under the cursor (the first one), as a list box does.
    if (!selectionModel()->hasSelection() && m_model->rowCount({}) > 0 &&
        (action == MoveDown || action == MoveNext || action == MoveUp || action == MovePrevious)) {
        const QModelIndex target = currentIndex().isValid() ? currentIndex() : m_model->index(0);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        return target;
    }
    return QListView::moveCursor(action, modifiers);
}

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
