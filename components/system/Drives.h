#pragma once
// The drives of the navigation pane: the home as "C:", the file-system root
// and mounted volumes, each with its current directory, and the events of
// volumes that come and go.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// A drive: "C:" is the user's home, then the file-system root, then mounted volumes.
struct MappedDrive
{
    QChar letter;
    QByteArray root;
    QString label;
    QByteArray currentDir; // remembered while the program runs
    // False while its root does not answer (a dying disk, a share whose server
    // is gone): listed all the same, and looked at again once it answers.
    bool answering = true;
};

class Drives
{
public:
    // The machine's drives, found on first use.
    static QList<MappedDrive> &Table();
    // Replaces the table (tests put "C:" where they like); an empty list finds it
    // anew. Either way DriveEvents tells of the change.
    static void SetTable(const QList<MappedDrive> &drives);
    // Reads the mount table again, once volumes came or went: a drive that stays
    // keeps its letter and current directory, a new one takes the first free
    // letter. A table set by SetTable is left alone. True when the table changed.
    static bool Rescan();
    // Where the mount table is read from (tests give a file of their own).
    static void SetMountTable(const QByteArray &path);
    // Where "C:" lands when $HOME no longer says: the program set the user's
    // home aside for the libraries (SilentHome) and gave it here.
    static void SetHome(const QByteArray &home);
    // The drive a path belongs to: the one whose root is its longest prefix; -1 if none.
    static int IndexOf(const QByteArray &path);
    // "C:\pics" → the C drive's root joined with "pics"; any other path is made
    // absolute against the working directory. "." and ".." are resolved.
    static QByteArray Resolve(const QString &path);
};

// Tells when the drive table changes: volumes mounted or unmounted while the
// program runs (the kernel's mount table is watched), or a table set by SetTable.
class DriveEvents : public QObject
{
    Q_OBJECT
public:
    static DriveEvents *Instance();
    ~DriveEvents() override;

signals:
    void Changed();

private:
    explicit DriveEvents(QObject *parent);
    int m_mountInfo = -1;
};
