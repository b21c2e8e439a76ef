// Writes the lists of formats from the table, for the build:
//   quillom-format-lists fill TEMPLATE OUTPUT   (@MIME_TYPES@, @MEDIA_TYPES@, @FORMAT_NAMES@)
//   quillom-format-lists mime-types OUTPUT      (one a line)
//   quillom-format-lists readme                 (the README's list, to standard output)

#include "FormatLists.h"

#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace {

QString formatNames()
{
    QStringList names;
    for (const FormatListing &row : FormatListings())
        if (*row.extensions)
            names << QString::fromLatin1(row.name);
    return names.join(QStringLiteral(", "));
}

// Written only when it changes, so that what depends on it is not made again.
bool writeIfChanged(const QString &path, const QByteArray &bytes)
{
    QFile old(path);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes)
        return true;
    old.close();
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "fill" && argc == 4) {
        QFile in(QString::fromLocal8Bit(argv[2]));
        if (!in.open(QIODevice::ReadOnly))
            return 2;
        QString text = QString::fromUtf8(in.readAll());
        text.replace(QStringLiteral("@MIME_TYPES@"), DesktopMimeTypes());
        text.replace(QStringLiteral("@MEDIA_TYPES@\n"),
                     AppStreamMediaTypes(QStringLiteral("    ")));
        text.replace(QStringLiteral("@FORMAT_NAMES@"), formatNames());
        return writeIfChanged(QString::fromLocal8Bit(argv[3]), text.toUtf8()) ? 0 : 2;
    }
    if (mode == "mime-types" && argc == 3)
        return writeIfChanged(QString::fromLocal8Bit(argv[2]),
                              (FormatMimeTypes().join(u'\n') + u'\n').toUtf8())
                   ? 0
                   : 2;
    if (mode == "readme" && argc == 2) {
        std::fputs(ReadmeFormatList().toUtf8().constData(), stdout);
        return 0;
    }
    std::fputs("usage: quillom-format-lists fill TEMPLATE OUTPUT | mime-types OUTPUT | readme\n",
               stderr);
    return 1;
}
