#pragma once
// The filter selector: descriptions and masks read from Filter, alternating and
// separated by "|". Choosing one sets the linked file list's mask.

#include "TFormDescription.h"

#include "TCustomComboBox.h"
#include <QPointer>

#include "TFileListBox.h"

class TFilterComboBox : public TCustomComboBox, public Linkable
{
    Q_OBJECT
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
public:
    struct Entry
    {
        QString description;
        QString mask;
    };
    static QList<Entry> ParseFilter(const QString &filter);

    explicit TFilterComboBox(QWidget *parent = nullptr);

    QString Filter() const { return m_filter; }
    // Rebuilds the list and selects its first entry.
    void SetFilter(const QString &filter);
    // The mask of the entry shown.
    QString Mask() const;
    // Chooses an entry as the user would: the file list takes its mask. Throws
    // as the listing does, leaving the entry shown as it was.
    void SetItemIndex(int index);

    TFileListBox *FileList() const { return m_fileList; }
    void SetFileList(TFileListBox *fileList);
    bool SetLink(const QString &name, QWidget *target) override;
    void Loaded() override;

private:
    void chooseFilter(int index);
    void followMask(const QString &mask);

    QString m_filter;
    QPointer<TFileListBox> m_fileList;
    int m_shown = -1;
};
