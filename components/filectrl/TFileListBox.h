#pragma once
// The file list: the regular, non-hidden files of a directory that match a
// mask, sorted by name, with at most one selected. OnClick reports each change
// of the selection the user makes; re-listing never selects anything.

#include "FileSystem.h"
#include "TFormDescription.h"

#include <QListView>

class TListItemDelegate;

class TFileListBox : public QListView, public TLinkable
{
    Q_OBJECT
    Q_PROPERTY(QString Mask READ Mask WRITE SetMask)
    Q_PROPERTY(bool ShowGlyphs READ ShowGlyphs WRITE SetShowGlyphs)
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE SetItemHeight)
public:
    // What a directory lists under a mask, ready to be shown.
    struct Listing
    {
        QByteArray directory;
        QStringList names; // path text, see PathText.h
    };
    static Listing MakeListing(const QByteArray &directory, const std::vector<DirEntry> &entries,
                               const QString &mask);

    explicit TFileListBox(QWidget *parent = nullptr);
    ~TFileListBox() override;

    QString Directory() const;
    // Lists the directory and makes it the working directory. Throws EInOutError,
    // leaving the list as it was.
    void SetDirectory(const QString &directory);
    QString Mask() const { return m_mask; }
    void SetMask(const QString &mask);
    // Lists the current directory anew.
    void Update();
    // Shows a listing made for a directory that is already the working directory.
    void ApplyListing(Listing listing);

    bool ShowGlyphs() const { return m_showGlyphs; }
    void SetShowGlyphs(bool show);
    int ItemHeight() const;
    void SetItemHeight(int height);

    int Count() const;
    QString Item(int index) const;
    int ItemIndex() const; // -1 when nothing is selected
    // The selected file's path, or an empty string.
    QString FileName() const;

    bool SetLink(const QString &name, QWidget *target) override;
    void Loaded() override;

    // How many entries on either side of the selection Neighbours announces.
    static constexpr int NeighbourCount = 4;

public slots:
    // Moves the selection as the user's own key would (Up, Down, Page Up,
    // Page Down, Home, End), so OnClick follows.
    void MoveSelection(int key);

signals:
    void OnClick();
    // After every change of the selection or the listing: the paths of the
    // entries after and before the selected one, nearest first; both empty
    // when nothing is selected.
    void Neighbours(const QStringList &after, const QStringList &before);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    class Model;
    void listDirectory(const QByteArray &directory, const QString &mask);
    void announceNeighbours();

    Model *m_model;
    TListItemDelegate *m_delegate;
    QByteArray m_directory;
    QString m_mask = QStringLiteral("*.*");
    bool m_showGlyphs = false;
    bool m_loading = true;
    bool m_listed = false;
    bool m_rebuilding = false;
};
