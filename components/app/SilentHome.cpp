#include "SilentHome.h"

#include "FileSystem.h"
#include "IoCall.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

bool SilentHome::TurnAway(int waitMs)
{
    const QByteArray home = qgetenv("HOME");
    if (!home.startsWith('/'))
        return false;
    // A look-up in it, as the libraries' first one is.
    IoCall<bool> answer([home] {
        struct stat st = {};
        return ::stat((home + "/.config").constData(), &st) == 0;
    });
    if (answer.Wait(waitMs, waitMs))
        return false;

    // Removed as the program ends, with whatever the libraries put there.
    static const auto own =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillom-home-XXXXXX"));
    if (!own->isValid())
        return false;
    Drives::SetHome(home);
    // The display's key, when nothing names it, is looked for in the home.
    if (qEnvironmentVariableIsEmpty("XAUTHORITY"))
        qputenv("XAUTHORITY", home + "/.Xauthority");
    // Folders set by name inside the silent home fall back to the new one.
    for (const char *name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        if (const QByteArray path = qgetenv(name); path == home || path.startsWith(home + '/'))
            qunsetenv(name);
    qputenv("HOME", QFile::encodeName(own->path()));
    std::fprintf(stderr,
                 "quillom: домашняя папка %s не отвечает: её настройки и шрифты на этот раз не "
                 "читаются\n",
                 home.constData());
    return true;
}
