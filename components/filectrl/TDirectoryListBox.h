#pragma once
// The directory list: the path from the drive's root down to the current
// directory, then its subdirectories. A double-click or Enter opens an entry.
// Every directory it takes becomes the working directory and goes on to the
// linked file list.

#include "TFormDescription.h"

#include <QListWidget>
#include <QPointer>

#include "TFileListBox.h"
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

    QPointer<TFileListBox> m_fileList;
    TListItemDelegate *m_delegate;
    QByteArray m_directory;
};
