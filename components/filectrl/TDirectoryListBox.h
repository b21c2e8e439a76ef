#pragma once
// The directory list: the path from the drive's root down to the current
// directory, then its subdirectories. A double-click or Enter opens an entry.
// Every directory it takes becomes the working directory and goes on to the
// linked file list. Subdirectories made, removed or renamed by other programs
// show as they happen; when the shown directory goes away, the list moves to
// its nearest existing parent.

#include "TFormDescription.h"

#include <QListWidget>
#include <QPointer>

#include "TFileListBox.h"
class TFolderWatch;
class TListItemDelegate;

class TDirectoryListBox : public QListWidget, public TLinkable
{
    Q_OBJECT
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE SetItemHeight)
public:
    static constexpr int PathRole = Qt::UserRole + 1;

    explicit TDirectoryListBox(QWidget *parent = nullptr);

    QString Directory() const;
    // Throws EInOutError when the directory cannot be read or entered; then
    // nothing changes, here or in the linked controls.
    void SetDirectory(const QString &directory);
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

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void openItem(QListWidgetItem *item);
    void rebuild(const QByteArray &directory, QStringList subdirectories);
    void entryChanged(const TFileEvent &event);
    void refresh();

    QPointer<TFileListBox> m_fileList;
    TListItemDelegate *m_delegate;
    TFolderWatch *m_watch;
    QByteArray m_directory;
    QStringList m_subdirectories;
};
