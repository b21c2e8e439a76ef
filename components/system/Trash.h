#pragma once
// The desktop's trash, as file managers keep it (the freedesktop.org trash):
// a file goes to the trash of its own device, its .trashinfo written first,
// and comes back from there to where it was. A file is only ever renamed,
// never copied or deleted: where its device has no trash, nothing happens
// and the caller is told why.

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

// A file in a trash, and where it came from.
struct TrashedFile
{
    QByteArray original; // the absolute path it had
    QByteArray trash;    // the trash it is in (holding files/ and info/)
    QByteArray name;     // its name in files/; info/<name>.trashinfo tells of it

    QByteArray filesPath() const { return trash + "/files/" + name; }
    QByteArray infoPath() const { return trash + "/info/" + name + ".trashinfo"; }
};

class Trash
{
public:
    // Where the trashes are. Tests replace it to stand for devices they
    // cannot mount.
    struct Locator
    {
        // The user's own trash: $XDG_DATA_HOME/Trash (~/.local/share/Trash).
        std::function<QByteArray()> homeTrash;
        // The device an entry of the file system lives on (the entry itself,
        // not what a link names); -1 when it cannot be told.
        std::function<qint64(const QByteArray &path)> device;
        // The top directory of the mounted file system an entry lives on.
        std::function<QByteArray(const QByteArray &path)> topDirectory;
    };
    static Locator SystemLocator();
    // An empty locator puts the system's back.
    static void SetLocator(Locator locator);

    // Moves the file at path (absolute) into the trash of its device. Throws
    // EInOutError with the reason for the user when it cannot, the file left
    // where it is: no trash on its device, a folder or disk only for reading,
    // the file gone.
    static TrashedFile Move(const QByteArray &path);
    // Puts a trashed file back where it was. Throws EInOutError when it
    // cannot: something else has its name there now, its folder is gone, or
    // the trash no longer holds it.
    static void Restore(const TrashedFile &file);

    // The trash Move would use for the file at path; empty when its device
    // has none. Makes the trash's folders as it finds them missing.
    static QByteArray TrashFor(const QByteArray &path);
};
