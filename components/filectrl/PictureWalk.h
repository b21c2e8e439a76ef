#pragma once
// Left and Right on a picture the file list does not show (opened from the
// desktop, or a name no filter lists: photo.jpeg, scan.tif, IMG_0001.HEIC)
// walk the pictures of its folder instead, of every format the viewer reads,
// in the order the list sorts names. The pane and its filters are left as
// they are: this walk selects nothing.

#include "IoCall.h"

#include <QObject>
#include <QStringList>
#include <optional>

class PictureWalk : public QObject
{
    Q_OBJECT
public:
    explicit PictureWalk(QObject *parent = nullptr);

    // Moves from path as the list's key would (Up, Down, Page Up, Page Down,
    // Home, End): Stepped follows with the picture to show, and Neighbours
    // with its neighbours; nothing when path is already the last in that
    // direction. The folder is read off the GUI thread, anew when it changed;
    // presses made while it is read are added up, none lost.
    void Step(const QString &path, int key);
    // Announces Neighbours of path, as after a step onto it.
    void Follow(const QString &path);

    // Whether the viewer reads a file of this name, by its extension.
    static bool IsReadablePictureName(const QString &name);
    // How many pictures Page Up and Page Down pass over.
    static constexpr int PageSize = 10;

signals:
    void Stepped(const QString &path);
    // As TFileListBox::Neighbours: paths after and before, nearest first.
    void Neighbours(const QStringList &after, const QStringList &before);

private:
    struct Listing
    {
        QByteArray directory;
        qint64 stamp = -1;
        QStringList names; // path text, sorted as the list sorts them
    };
    void read(const QByteArray &directory);
    void apply(std::optional<Listing> read);
    void walk();
    // Where a name the listing lacks would stand: the index of the one after it.
    int insertionPoint(const QString &name) const;

    Listing m_listing;
    IoCall<std::optional<Listing>> m_reading;
    // What is asked while the folder is read: from where, and how far (or,
    // with m_toEnd, to which end).
    QString m_from;
    int m_steps = 0;
    std::optional<bool> m_toEnd; // true: the last, false: the first
    bool m_stepping = false;     // false: only the neighbours are wanted
};
