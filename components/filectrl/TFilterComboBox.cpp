/*
 * Turns a filter string into entries that carry their mask as item data, and hands the chosen mask
 * to the linked file list. The user's choice and SetItemIndex both end in chooseFilter, which
 * compares with m_shown, the index last accepted. followMask works the other way, when the list
 * itself goes back to a mask.
 */
#include "TFilterComboBox.h"

#include "TApplication.h"
#include "TFileListBox.h"

#include <QSignalBlocker>

// "A|*.a|B" gives (A, *.a) and then (B, B); an empty filter or a trailing "|" leaves an empty last
// part, which adds nothing.
QList<TFilterComboBox::Entry> TFilterComboBox::ParseFilter(const QString &filter)
{
    QList<Entry> entries;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        entries.append({parts[i], parts[i + 1]});
    if (parts.size() % 2 == 1 && !parts.back().isEmpty())
        entries.append({parts.back(), parts.back()}); // a description without its mask
    return entries;
}

TFilterComboBox::TFilterComboBox(QWidget *parent) : TCustomComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::activated, this,
            [this](int index) { Dispatch([&] { chooseFilter(index); }); });
}

void TFilterComboBox::SetFilter(const QString &filter)
{
    m_filter = filter;
    const QSignalBlocker blocker(this);
    clear();
    for (const Entry &e : ParseFilter(filter))
        addItem(e.description, e.mask);
    setCurrentIndex(count() > 0 ? 0 : -1);
    m_shown = currentIndex();
}

QString TFilterComboBox::Mask() const
{
    return currentIndex() >= 0 ? currentData().toString() : QStringLiteral("*.*");
}

void TFilterComboBox::SetItemIndex(int index)
{
    if (index < 0 || index >= count())
        return;
    {
        const QSignalBlocker blocker(this);
        setCurrentIndex(index);
    }
    chooseFilter(index);
}

void TFilterComboBox::chooseFilter(int index)
{
    if (index == m_shown)
        return;
    if (m_fileList) {
        try {
            m_fileList->SetMask(itemData(index).toString());
        } catch (...) {
            // The box already shows the new entry when SetMask throws, so it returns to the
            // accepted one before the exception travels on.
            const QSignalBlocker blocker(this);
            setCurrentIndex(m_shown);
            throw;
        }
    }
    m_shown = index;
}

void TFilterComboBox::SetFileList(TFileListBox *fileList)
{
    if (m_fileList)
        disconnect(m_fileList, nullptr, this, nullptr);
    m_fileList = fileList;
    // A folder that answered late could not be listed with the mask chosen.
    if (m_fileList)
        connect(m_fileList, &TFileListBox::MaskChanged, this, &TFilterComboBox::followMask);
}

void TFilterComboBox::followMask(const QString &mask)
{
    const int index = findData(mask);
    // A mask without an entry changes nothing; otherwise m_shown is set directly, since the list
    // already has this mask.
    if (index < 0)
        return;
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
    m_shown = index;
}

bool TFilterComboBox::SetLink(const QString &name, QWidget *target)
{
    if (name != QLatin1String("FileList"))
        return false;
    SetFileList(qobject_cast<TFileListBox *>(target));
    return true;
}

void TFilterComboBox::Loaded()
{
    // SetFilter does not touch the file list, so the first entry's mask reaches it here.
    if (m_fileList && m_fileList->Mask() != Mask())
        Dispatch([this] { m_fileList->SetMask(Mask()); });
}
