#pragma once
// The file list: the regular, non-hidden files of a directory that match a
// mask, sorted by name, with at most one selected. OnClick reports each change
// of the selection the user makes; re-listing selects nothing but a file that
// SelectWhenListed chose. The list follows its directory as other programs
// change it, keeping the selection on the same file; such a refresh is no
// change of the user's.

#include "FileSystem.h"
#include "FolderRead.h"
#include "FolderWatch.h"
#include "TFormDescription.h"

#include <QHash>
#include <QListView>
#include <QPointer>

class QTimer;
class ListItemDelegate;
struct FolderRead;

class TFileListBox : public QListView, public Linkable
{
    Q_OBJECT
    Q_PROPERTY(QString Mask READ Mask WRITE SetMask)
    Q_PROPERTY(bool ShowGlyphs READ ShowGlyphs WRITE SetShowGlyphs)
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE SetItemHeight)
public:
    using Listing = FileListing;

    explicit TFileListBox(QWidget *parent = nullptr);
    ~TFileListBox() override;

    QString Directory() const;
    // Lists the directory and makes it the working directory. Throws EInOutError,
    // leaving the list as it was. A directory that does not answer at once is
    // shown as being read and listed when it answers (or reported then, and
    // the list goes back to what it was).
    void SetDirectory(const QString &directory);
    QString Mask() const { return m_mask; }
    void SetMask(const QString &mask);
    // Lists the current directory anew.
    void Update();
    // Shows a listing made for a directory that is already the working directory.
    void ApplyListing(Listing listing);
    // Shows that a folder is being read: nothing listed, nothing to choose, and
    // any listing of the list's own on its way dropped. SetReading(false) puts
    // the listing back as it was; ApplyListing ends it as well.
    void SetReading(bool reading);
    bool Reading() const { return m_reading; }

    bool ShowGlyphs() const { return m_showGlyphs; }
    void SetShowGlyphs(bool show);
    int ItemHeight() const;
    void SetItemHeight(int height);

    int Count() const;
    QString Item(int index) const;
    int ItemIndex() const; // -1 when nothing is selected
    // The selected file's path; while a file SelectWhenListed chose waits for
    // its listing, that file's; else an empty string.
    QString FileName() const;
    // Chooses the file named name in directory as a click would, at once
    // (OnClick follows, FileName() answers its path), before the list shows
    // that directory; its entry is selected, without another OnClick, by the
    // next listing of the directory under the list's mask. A listing that
    // lacks it, one of another directory, or a choice of the user's ends the
    // wait.
    void SelectWhenListed(const QString &directory, const QString &name);
    // Selects the first entry of directory's next listing under the mask as
    // the user would (OnClick follows); a listing of another directory, or
    // a choice of the user's, ends the wait.
    void SelectFirstWhenListed(const QString &directory);
    // The selected file is no longer there (moved to the trash): its entry
    // goes at once and the one after it is selected as the user would
    // select it (the one before when it was the last; none when no entry is
    // left), so OnClick follows.
    void RemoveSelected();
    // Whether the list would show a file of this name under mask.
    static bool MaskMatches(const QString &mask, const QString &name);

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
    // The selected file was written to (a copy into it ended) or replaced:
    // whatever shows it may show it anew. Carries FileName().
    void SelectedFileChanged(const QString &fileName);
    // The selected file went away as the list followed its folder (deleted,
    // moved elsewhere, its folder gone); the list selects nothing now.
    // Carries the path it had.
    void SelectedFileGone(const QString &fileName);
    // After every change of the selection or the listing: the paths of the
    // entries after and before the selected one, nearest first; both empty
    // when nothing is selected.
    void Neighbours(const QStringList &after, const QStringList &before);
    // After every new listing, the names it holds (path text).
    void Listed(const QStringList &names);
    // The mask went back to this one: the directory could not be listed with
    // the new one after all.
    void MaskChanged(const QString &mask);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class Model;
    void listDirectory(const QByteArray &directory, const QString &mask,
                       const QString &maskBefore = QString());
    void applyRead(FolderRead read);
    void applyListing(Listing listing);
    void showReading(bool reading);
    void setPatterns();
    void entryChanged(const FileEvent &event);
    bool matchesMask(const QByteArray &name) const;
    void refresh();
    void applyRefresh(Listing listing);
    QString selectedName() const;
    void announceNeighbours();
    void selectWished(bool underMask);
    QString wishedPath() const;

    Model *m_model;
    ListItemDelegate *m_delegate;
    FolderWatch *m_watch;
    QTimer *m_settle; // waits for the selected file's writing to end
    std::vector<Wildcard> m_patterns;
    quint64 m_generation = 0; // bumped by every re-list of the user's
    quint64 m_request = 0;    // the listing on its way that counts
    QStringList m_shelved;    // what was listed before the reading began
    bool m_reading = false;
    QHash<quint32, QByteArray> m_renames; // first halves of renames, by cookie
    QString m_renamedSelection;           // where the selected file was renamed to
    QByteArray m_directory;
    QByteArray m_wishDirectory; // where SelectWhenListed's file is
    QString m_wishName;
    QByteArray m_firstDirectory; // where SelectFirstWhenListed waits
    QString m_mask = QStringLiteral("*.*");
    bool m_showGlyphs = false;
    bool m_loading = true;
    bool m_listed = false;
    bool m_rebuilding = false;
};
