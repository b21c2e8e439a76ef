/*
 * Fills a combo box from the drive table and keeps its selection in step with the linked directory
 * list. A drive picked by the user goes through chooseDrive to the list, and the list's signals
 * come back to followDirectory, which records the row and root now shown. Rows of the box and
 * indexes into the table are taken as the same numbers, so BuildList has to run again when the
 * table changes. Selections made by code run with the box's signals blocked.
 */
#include "TDriveComboBox.h"

#include "FileSystem.h"
#include "Glyphs.h"
#include "PathText.h"
#include "TApplication.h"
#include "TDirectoryListBox.h"

#include <QSignalBlocker>

TDriveComboBox::TDriveComboBox(QWidget *parent) : TCustomComboBox(parent)
{
    setIconSize(QSize(16, 16));
    connect(this, &QComboBox::activated, this,
            [this](int index) { Dispatch([&] { chooseDrive(index); }); });
    connect(DriveEvents::Instance(), &DriveEvents::Changed, this, &TDriveComboBox::drivesChanged);
}

void TDriveComboBox::drivesChanged()
{
    // Copied before BuildList, because followDirectory, called from there, replaces m_shownRoot
    // with the root that now matches the list's directory. If the old root is missing from the new
    // table, its drive has gone.
    const QByteArray shownRoot = m_shownRoot;
    BuildList();
    if (!m_dirList || shownRoot.isEmpty())
        return;
    const auto &table = Drives::Table();
    if (std::any_of(table.begin(), table.end(),
                    [&](const MappedDrive &d) { return d.root == shownRoot; }))
        return;
    for (const MappedDrive &drive : table)
        if (drive.letter == u'C') {
            m_dirList->SetNearestDirectory(drive.currentDir);
            return;
        }
}

void TDriveComboBox::BuildList()
{
    const QSignalBlocker blocker(this);
    clear();
    for (const MappedDrive &drive : Drives::Table()) {
        QString text = PathForDisplay(PathFromBytes(drive.root));
        if (!drive.label.isEmpty())
            text += QStringLiteral(" [%1]").arg(drive.label);
        if (!drive.answering)
            text += QStringLiteral(" (не отвечает)");
        addItem(Glyph(GlyphKind::Drive), text, QString(drive.letter));
    }
    // The old row number may now belong to another drive, so it must not count as already shown in
    // followDirectory.
    m_shown = -1;
    if (m_dirList)
        followDirectory(m_dirList->Directory());
}

QChar TDriveComboBox::Drive() const
{
    const QString letter = currentData().toString();
    return letter.isEmpty() ? QChar() : letter[0];
}

void TDriveComboBox::chooseDrive(int index)
{
    if (!m_dirList || index == m_shown || index < 0 || index >= Drives::Table().size())
        return;
    const int previous = m_shown;
    try {
        m_dirList->SetDirectory(PathFromBytes(Drives::Table()[index].currentDir));
    } catch (...) {
        // The box has already moved to the picked row by the time this slot runs. The row goes
        // back quietly, and the exception goes on to Dispatch.
        const QSignalBlocker blocker(this);
        setCurrentIndex(previous);
        throw;
    }
}

void TDriveComboBox::followDirectory(const QString &directory)
{
    const int index = Drives::IndexOf(PathToBytes(directory));
    // Both are compared because a pick by the user moves currentIndex() but not m_shown. With
    // m_shown 0 and row 2 picked, a directory on drive 0 still has to bring the box back to row 0.
    if (index == m_shown && currentIndex() == index)
        return;
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
    m_shown = index;
    m_shownRoot = index >= 0 ? Drives::Table()[index].root : QByteArray();
}

void TDriveComboBox::SetDirList(TDirectoryListBox *dirList)
{
    if (m_dirList)
        disconnect(m_dirList, nullptr, this, nullptr);
    m_dirList = dirList;
    if (m_dirList) {
        connect(m_dirList, &TDirectoryListBox::DirectoryChanged, this,
                &TDriveComboBox::followDirectory);
        // A drive chosen whose directory could not be entered after all.
        connect(m_dirList, &TDirectoryListBox::DirectoryKept, this,
                &TDriveComboBox::followDirectory);
        // The drive of a folder still being read shows meanwhile.
        connect(m_dirList, &TDirectoryListBox::DirectoryReading, this,
                &TDriveComboBox::followDirectory);
    }
}

bool TDriveComboBox::SetLink(const QString &name, QWidget *target)
{
    if (name != QLatin1String("DirList"))
        return false;
    SetDirList(qobject_cast<TDirectoryListBox *>(target));
    return true;
}

void TDriveComboBox::Loaded()
{
    BuildList();
}
