#pragma once
// The drive selector: the machine's drives (see Drives). Choosing one takes the
// linked directory list to that drive's current directory; a drive that cannot
// be entered is reported and the selection goes back. Volumes mounted or
// unmounted come and go in the list; when the shown drive goes, the directory
// list moves to drive C. A drive whose root does not answer is listed, marked.

#include "TFormDescription.h"

#include "TCustomComboBox.h"
#include <QPointer>

#include "TDirectoryListBox.h"

class TDriveComboBox : public TCustomComboBox, public Linkable
{
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget *parent = nullptr);

    // The letter of the drive shown.
    QChar Drive() const;
    // Reads the drive table again.
    void BuildList();

    TDirectoryListBox *DirList() const { return m_dirList; }
    void SetDirList(TDirectoryListBox *dirList);
    bool SetLink(const QString &name, QWidget *target) override;
    void Loaded() override;

private:
    void chooseDrive(int index);
    void followDirectory(const QString &directory);
    void drivesChanged();

    QPointer<TDirectoryListBox> m_dirList;
    int m_shown = -1;
    QByteArray m_shownRoot;
};
