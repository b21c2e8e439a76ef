#pragma once
// The directory list: the path from the drive's root down to the current
// directory, then its subdirectories. A double-click or Enter opens an entry.
// Every directory it takes becomes the working directory and goes on to the
// linked file list. Subdirectories made, removed or renamed by other programs
// show as they happen; when the shown directory goes away, the list moves to
// its nearest existing parent. A directory that does not answer at once (a
// share whose server is gone) shows as being read, and the user may leave it.

#include "FolderRead.h"
#include "IoCall.h"
#include "TFormDescription.h"

#include <QListWidget>
#include <QPointer>

#include "TFileListBox.h"
class FolderWatch;
class ListItemDelegate;

class TDirectoryListBox : public QListWidget, public Linkable
{
    Q_OBJECT
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE SetItemHeight)
public:
    static constexpr int PathRole = Qt::UserRole + 1;

    explicit TDirectoryListBox(QWidget *parent = nullptr);

    QString Directory() const;
    // Throws EInOutError when the directory cannot be read or entered; then
    // nothing changes, here or in the linked controls. One that does not
    // answer at once is shown as being read and taken when it answers (or
    // reported then); Directory() stays the one left until then.
    void SetDirectory(const QString &directory);
    // The directory asked for that has not answered yet, or an empty string.
    QString PendingDirectory() const;
    // Takes directory, or else the nearest parent of it that can be entered,
    // without a report: for when the file system took the shown one away.
    void SetNearestDirectory(const QByteArray &directory);

    TFileListBox *FileList() const { return m_fileList; }
    void SetFileList(TFileListBox *fileList);
    int ItemHeight() const;
    void SetItemHeight(int height);

    bool SetLink(const QString &name, QWidget *target) override;
    void Loaded() override;

signals:
    // After every change of directory, with the new one.
    void DirectoryChanged(const QString &directory);
    // A directory that answered late could not be entered after all: the list
    // stays on this one.
    void DirectoryKept(const QString &directory);
    // A directory that did not answer at once is shown as being read, until
    // DirectoryChanged or DirectoryKept.
    void DirectoryReading(const QString &directory);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    enum class Failure
    {
        Report,    // the user's own choice: the reason is shown
        TryParent, // the shown one went away: quietly one further up
    };
    void enter(const QByteArray &directory, Failure failure);
    void enterNearest(QByteArray directory);
    void apply(FolderRead read);
    void showReading(const QByteArray &directory);
    void openItem(QListWidgetItem *item);
    void rebuild(const QByteArray &directory, QStringList subdirectories);
    void show(const QByteArray &directory, const QStringList &subdirectories, bool reading);
    void entryChanged(const FileEvent &event);
    void checkCandidates();
    void refresh();

    QPointer<TFileListBox> m_fileList;
    ListItemDelegate *m_delegate;
    FolderWatch *m_watch;
    QByteArray m_directory;
    QStringList m_subdirectories;
    quint64 m_request = 0;     // the reading on its way that counts
    QByteArray m_pending;      // what it reads
    IoCall<FolderRead> m_read; // the last reading asked for, and how
    bool m_readWithFiles = false;
    QString m_readMask;
    QList<QByteArray> m_candidates; // names made here that may be links to folders
    bool m_checking = false;
};
