#include "TDirectoryListBox.h"

#include "Exceptions.h"
#include "FileSystem.h"
#include "Glyphs.h"
#include "PathText.h"
#include "TApplication.h"
#include "TFileListBox.h"
#include "TFolderWatch.h"
#include "TListItemDelegate.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <sys/inotify.h>
#include <sys/stat.h>

TDirectoryListBox::TDirectoryListBox(QWidget *parent)
    : QListWidget(parent), m_delegate(new TListItemDelegate(this)), m_watch(new TFolderWatch(this))
{
    m_watch->OnEntry = [this](const TFileEvent &e) { entryChanged(e); };
    m_watch->OnRefresh = [this] {
        refresh();
        m_watch->RefreshDone();
    };
    m_watch->OnGone = [this] { SetNearestDirectory(m_directory); };
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
    setIconSize(QSize(16, 16));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { Dispatch([&] { openItem(item); }); });
}

QString TDirectoryListBox::Directory() const
{
    return PathFromBytes(m_directory);
}

void TDirectoryListBox::SetDirectory(const QString &directory)
{
    const QByteArray dir = TDrives::Resolve(directory);
    // Read everything first: a failure must leave all controls as they were.
    const qint64 stamp = DirectoryStamp(dir);
    const std::vector<DirEntry> entries = ReadDirectory(dir);
    QStringList subdirectories;
    for (const DirEntry &e : entries)
        if (e.kind == EntryKind::Directory)
            subdirectories.append(PathFromBytes(e.name));
    SortNames(subdirectories);
    TFileListBox::Listing listing;
    if (m_fileList) {
        listing = TFileListBox::MakeListing(dir, entries, m_fileList->Mask());
        listing.stamp = stamp;
    }
    SetCurrentDir(dir);

    rebuild(dir, std::move(subdirectories));
    if (!UnchangedSince(dir, stamp))
        m_watch->RequestRefresh(); // what came between the reading and the watch
    if (m_fileList)
        m_fileList->ApplyListing(std::move(listing));
    if (const int drive = TDrives::IndexOf(dir); drive >= 0)
        TDrives::Table()[drive].currentDir = dir;
    emit DirectoryChanged(Directory());
}

void TDirectoryListBox::SetNearestDirectory(const QByteArray &directory)
{
    for (QByteArray dir = directory;;) {
        try {
            SetDirectory(PathFromBytes(dir));
            return;
        } catch (const EInOutError &) {
            // Gone as well, or closed: one further up.
        }
        if (dir == "/")
            return;
        const qsizetype slash = dir.lastIndexOf('/');
        dir = slash <= 0 ? QByteArrayLiteral("/") : dir.left(slash);
    }
}

void TDirectoryListBox::entryChanged(const TFileEvent &e)
{
    // Only subdirectories are listed here: a storm of files costs nothing.
    bool directory = e.mask & IN_ISDIR;
    if (!directory && (e.mask & (IN_CREATE | IN_MOVED_TO))) {
        struct stat st; // a symbolic link to a directory counts as one
        directory =
            ::stat((m_directory + '/' + e.name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    } else if (!directory) {
        directory = m_subdirectories.contains(PathFromBytes(e.name));
    }
    if (directory && !e.name.startsWith('.'))
        m_watch->RequestRefresh();
}

void TDirectoryListBox::refresh()
{
    std::vector<DirEntry> entries;
    try {
        entries = ReadDirectory(m_directory);
    } catch (const EInOutError &) {
        return; // gone: the watch says so in its own time
    }
    QStringList subdirectories;
    for (const DirEntry &e : entries)
        if (e.kind == EntryKind::Directory)
            subdirectories.append(PathFromBytes(e.name));
    SortNames(subdirectories);
    if (subdirectories == m_subdirectories)
        return;
    // The entry the user stands on stays current, unless it went away.
    const QString current = currentItem() ? currentItem()->data(PathRole).toString() : QString();
    const int scroll = verticalScrollBar()->value();
    rebuild(m_directory, std::move(subdirectories));
    for (int i = 0; i < count(); ++i)
        if (item(i)->data(PathRole).toString() == current) {
            setCurrentItem(item(i));
            break;
        }
    verticalScrollBar()->setValue(scroll);
}

void TDirectoryListBox::rebuild(const QByteArray &directory, QStringList subdirectories)
{
    m_directory = directory;
    m_subdirectories = subdirectories;
    clear();
    const int drive = TDrives::IndexOf(directory);
    const QByteArray root = drive >= 0 ? TDrives::Table()[drive].root : QByteArrayLiteral("/");
    if (m_watch->Directory() != directory)
        m_watch->Watch(directory, QByteArrayLiteral("/"));

    // The chain from the drive's root down to the directory itself.
    QList<QByteArray> chain{root};
    const QByteArray rest = directory.mid(root.size());
    QByteArray path = root;
    for (const QByteArray &part : rest.split('/')) {
        if (part.isEmpty())
            continue;
        if (!path.endsWith('/'))
            path += '/';
        path += part;
        chain.append(path);
    }
    int level = 0;
    for (const QByteArray &p : chain) {
        const QString text =
            level == 0 ? PathFromBytes(p) : PathFromBytes(p.mid(p.lastIndexOf('/') + 1));
        auto *item = new QListWidgetItem(Glyph(GlyphKind::FolderOpen), PathForDisplay(text), this);
        item->setData(PathRole, PathFromBytes(p));
        item->setData(TListItemDelegate::IndentRole, level++);
    }
    QListWidgetItem *current = item(count() - 1);
    const QString base = Directory();
    for (const QString &name : subdirectories) {
        auto *entry =
            new QListWidgetItem(Glyph(GlyphKind::FolderClosed), PathForDisplay(name), this);
        entry->setData(PathRole, JoinPath(base, name));
        entry->setData(TListItemDelegate::IndentRole, level);
    }
    setCurrentItem(current);
    scrollToItem(current);
}

void TDirectoryListBox::openItem(QListWidgetItem *item)
{
    if (item)
        SetDirectory(item->data(PathRole).toString());
}

void TDirectoryListBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Dispatch([this] { openItem(currentItem()); });
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::SetFileList(TFileListBox *fileList)
{
    m_fileList = fileList;
}

int TDirectoryListBox::ItemHeight() const
{
    return m_delegate->ItemHeight();
}

void TDirectoryListBox::SetItemHeight(int height)
{
    m_delegate->SetItemHeight(height);
    scheduleDelayedItemsLayout();
}

bool TDirectoryListBox::SetLink(const QString &name, QWidget *target)
{
    if (name != QLatin1String("FileList"))
        return false;
    SetFileList(qobject_cast<TFileListBox *>(target));
    return true;
}

void TDirectoryListBox::Loaded()
{
    Dispatch([this] { SetDirectory(PathFromBytes(GetCurrentDir())); });
}
