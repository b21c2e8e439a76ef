#include "TDirectoryListBox.h"

#include "Exceptions.h"
#include "FileSystem.h"
#include "FolderRead.h"
#include "FolderWatch.h"
#include "Glyphs.h"
#include "IoCall.h"
#include "ListItemDelegate.h"
#include "PathText.h"
#include "TApplication.h"
#include "TFileListBox.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <sys/inotify.h>
#include <sys/stat.h>

TDirectoryListBox::TDirectoryListBox(QWidget *parent)
    : QListWidget(parent), m_delegate(new ListItemDelegate(this)), m_watch(new FolderWatch(this))
{
    m_watch->OnEntry = [this](const FileEvent &e) { entryChanged(e); };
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
    enter(Drives::Resolve(directory), Failure::Report);
}

QString TDirectoryListBox::PendingDirectory() const
{
    return PathFromBytes(m_pending);
}

void TDirectoryListBox::enter(const QByteArray &dir, Failure failure)
{
    // Read everything first, on an I/O thread: a failure must leave all
    // controls as they were, and a disk that hangs must not hang the window.
    const quint64 request = ++m_request;
    const bool withFiles = m_fileList;
    const QString mask = withFiles ? m_fileList->Mask() : QString();
    // The folder being read already (the working directory read as the form
    // was made, then asked for by name): its answer serves, as a slow share
    // would take as long again.
    const bool again = dir == std::exchange(m_pending, {}) && m_read.Valid() &&
                       withFiles == m_readWithFiles && mask == m_readMask;
    if (!again) {
        m_read = IoCall<FolderRead>(
            [dir, withFiles, mask] { return FolderRead::Read(dir, true, withFiles, mask); });
        m_readWithFiles = withFiles;
        m_readMask = mask;
    }
    IoCall<FolderRead> read = m_read;
    if (again ? read.Ready() : read.Wait()) {
        apply(read.Take());
        return;
    }
    showReading(dir);
    read.Then(this, [this, request, failure](IoCall<FolderRead> done) {
        if (request != m_request)
            return; // the user has gone elsewhere meanwhile
        const QByteArray dir = std::exchange(m_pending, {});
        try {
            apply(done.Take());
            return;
        } catch (const EInOutError &) {
            // Back to what was shown, all controls with it.
            show(m_directory, m_subdirectories, false);
            if (m_watch->Directory() != m_directory && !m_directory.isEmpty())
                m_watch->Watch(m_directory, QByteArrayLiteral("/"));
            if (m_fileList)
                m_fileList->SetReading(false);
            emit DirectoryKept(Directory());
            if (failure == Failure::Report) {
                Dispatch([] { throw; });
                return;
            }
        }
        if (dir != "/")
            enterNearest(ParentDir(dir));
    });
}

void TDirectoryListBox::apply(FolderRead read)
{
    m_read = {};
    const QByteArray dir = read.directory;
    SetCurrentDir(dir, read.handle->fd());
    m_pending.clear();
    const bool maskChanged = m_fileList && read.listing.mask != m_fileList->Mask();
    rebuild(dir, std::move(read.subdirectories));
    m_watch->Adopt(std::move(read.watch)); // what came between the reading and the watch
    if (m_fileList) {
        m_fileList->ApplyListing(std::move(read.listing));
        if (maskChanged)
            m_fileList->Update(); // the filter changed while the folder was read
    }
    if (const int drive = Drives::IndexOf(dir); drive >= 0)
        Drives::Table()[drive].currentDir = dir;
    emit DirectoryChanged(Directory());
}

void TDirectoryListBox::showReading(const QByteArray &directory)
{
    m_pending = directory;
    m_watch->Stop(); // the folder left behind has nothing more to say
    show(directory, {}, true);
    if (m_fileList)
        m_fileList->SetReading(true);
    emit DirectoryReading(PathFromBytes(directory));
}

void TDirectoryListBox::SetNearestDirectory(const QByteArray &directory)
{
    enterNearest(directory);
}

void TDirectoryListBox::enterNearest(QByteArray dir)
{
    for (;;) {
        try {
            enter(dir, Failure::TryParent);
            return; // entered, or being read
        } catch (const EInOutError &) {
            // Gone as well, or closed: one further up.
        }
        if (dir == "/")
            return;
        dir = ParentDir(dir);
    }
}

void TDirectoryListBox::entryChanged(const FileEvent &e)
{
    // Only subdirectories are listed here: a storm of files costs nothing.
    bool directory = e.mask & IN_ISDIR;
    if (!directory && (e.mask & (IN_CREATE | IN_MOVED_TO))) {
        // A symbolic link to a directory counts as one: only a stat tells, asked
        // of an I/O thread for all such names at once.
        if (!e.name.startsWith('.')) {
            m_candidates.append(e.name);
            checkCandidates();
        }
        return;
    }
    if (!directory)
        directory = m_subdirectories.contains(PathFromBytes(e.name));
    if (directory && !e.name.startsWith('.'))
        m_watch->RequestRefresh();
}

void TDirectoryListBox::checkCandidates()
{
    if (m_checking || m_candidates.isEmpty())
        return;
    m_checking = true;
    IoCall<bool> anyFolder([dir = m_directory, names = std::exchange(m_candidates, {})] {
        for (const QByteArray &name : names) {
            struct stat st = {};
            if (::stat((dir + '/' + name).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                return true;
        }
        return false;
    });
    const QByteArray dir = m_directory;
    anyFolder.Then(this, [this, dir](IoCall<bool> done) {
        m_checking = false;
        if (dir != m_directory) {
            m_candidates.clear(); // they were another folder's
        } else if (done.Take()) {
            m_watch->RequestRefresh();
        }
        checkCandidates();
    });
}

void TDirectoryListBox::refresh()
{
    const quint64 request = m_request;
    IoCall<QStringList> read([dir = m_directory] {
        QStringList subdirectories;
        for (const DirEntry &e : ReadDirectory(dir))
            if (e.kind == EntryKind::Directory)
                subdirectories.append(PathFromBytes(e.name));
        SortNames(subdirectories);
        return subdirectories;
    });
    const QByteArray dir = m_directory;
    read.Then(this, [this, request, dir](IoCall<QStringList> done) {
        m_watch->RefreshDone();
        if (request != m_request || dir != m_directory || !m_pending.isEmpty())
            return; // another folder by now
        QStringList subdirectories;
        try {
            subdirectories = done.Take();
        } catch (const EInOutError &) {
            return; // gone: the watch says so in its own time
        }
        if (subdirectories == m_subdirectories)
            return;
        // The entry the user stands on stays current, unless it went away.
        const QString current =
            currentItem() ? currentItem()->data(PathRole).toString() : QString();
        const int scroll = verticalScrollBar()->value();
        rebuild(m_directory, std::move(subdirectories));
        for (int i = 0; i < count(); ++i)
            if (item(i)->data(PathRole).toString() == current) {
                setCurrentItem(item(i));
                break;
            }
        verticalScrollBar()->setValue(scroll);
    });
}

void TDirectoryListBox::rebuild(const QByteArray &directory, QStringList subdirectories)
{
    m_directory = directory;
    m_subdirectories = std::move(subdirectories);
    show(m_directory, m_subdirectories, false);
}

void TDirectoryListBox::show(const QByteArray &directory, const QStringList &subdirectories,
                             bool reading)
{
    clear();
    const int drive = Drives::IndexOf(directory);
    const QByteArray root = drive >= 0 ? Drives::Table()[drive].root : QByteArrayLiteral("/");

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
        item->setData(ListItemDelegate::IndentRole, level++);
    }
    QListWidgetItem *current = item(count() - 1);
    const QString base = PathFromBytes(directory);
    for (const QString &name : subdirectories) {
        auto *entry =
            new QListWidgetItem(Glyph(GlyphKind::FolderClosed), PathForDisplay(name), this);
        entry->setData(PathRole, JoinPath(base, name));
        entry->setData(ListItemDelegate::IndentRole, level);
    }
    if (reading) {
        // Nothing to open: the user may only go elsewhere.
        auto *note = new QListWidgetItem(FolderRead::ReadingText(), this);
        note->setFlags(Qt::NoItemFlags);
        note->setData(ListItemDelegate::IndentRole, level);
    }
    setCurrentItem(current);
    scrollToItem(current);
}

void TDirectoryListBox::openItem(QListWidgetItem *item)
{
    if (item && !item->data(PathRole).toString().isEmpty())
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
    Dispatch([this] {
        const QByteArray dir = GetCurrentDir(); // one gone is reported at once
        // Read once the form's own start-up code has run: a form that goes
        // elsewhere at once would have it read for nothing, a slow share
        // waited on twice.
        QMetaObject::invokeMethod(
            this,
            [this, dir, request = m_request] {
                if (request == m_request)
                    Dispatch([&] { SetDirectory(PathFromBytes(dir)); });
            },
            Qt::QueuedConnection);
    });
}
