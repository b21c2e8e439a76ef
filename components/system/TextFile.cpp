/*
 * Finds, reads and decodes text files. MatchNameCase can correct a name's case before reading,
 * ReadFileBytes returns the raw content, and DecodeText and NormalizeLineBreaks turn it into text
 * with "\n" line ends. Failures to read throw EInOutError with a readable name, while a file over
 * the limit gives nullopt instead.
 */
#include "TextFile.h"

#include "Exceptions.h"
#include "FileHandle.h"
#include "FileSystem.h"
#include "PathText.h"

#include <QStringConverter>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The file as the user knows it: relative names are shown with the working directory.
QString displayName(const QString &path)
{
    QString full = path;
    if (!path.startsWith(u'/')) {
        try {
            full = JoinPath(PathFromBytes(GetCurrentDir()), path);
        } catch (const Exception &) {
            // Only the message loses the directory; the failure itself is reported.
        }
    }
    return PathForDisplay(full);
}

// Callers build why from errno before this runs, so the calls displayName makes cannot change the
// reported error.
[[noreturn]] void cannotRead(const QString &path, const QString &why)
{
    throw EInOutError(
        QStringLiteral("Не удаётся прочитать файл %1: %2").arg(displayName(path), why));
}

} // namespace

QString MatchNameCase(const QString &path)
{
    struct stat st = {};
    // lstat makes a dangling link count as present. Only ENOENT starts the search; after other
    // errors the path is returned as given.
    if (::lstat(PathToBytes(path).constData(), &st) == 0 || errno != ENOENT)
        return path;
    const qsizetype slash = path.lastIndexOf(u'/');
    // The slash stays with dir, so "pics/A.png" splits into "pics/" and "A.png". Only the last
    // part is matched without regard to case.
    const QString dir = slash < 0 ? QString() : path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    const QByteArray dirBytes = dir.isEmpty() ? QByteArrayLiteral(".") : PathToBytes(dir);
    DIR *d = ::opendir(dirBytes.constData());
    if (!d)
        return path; // nothing can be found there under another case either
    QList<QByteArray> matches;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray entry(e->d_name);
        if (PathFromBytes(entry).compare(name, Qt::CaseInsensitive) == 0)
            matches.append(entry);
    }
    ::closedir(d);
    if (matches.isEmpty())
        return path;
    // readdir has no fixed order; sorting by bytes makes the choice repeatable, with "A.png"
    // before "a.png".
    std::sort(matches.begin(), matches.end());
    return dir + PathFromBytes(matches.first());
}

std::optional<QByteArray> ReadFileBytes(const QString &path, qint64 maxBytes)
{
    const QByteArray name = PathToBytes(path);
    struct stat st = {};
    // Checked before opening: opening some devices already does something.
    if (::stat(name.constData(), &st) != 0)
        cannotRead(path, SystemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        cannotRead(path, QStringLiteral("это не обычный файл"));
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since the check.
    const FileHandle file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0)
        cannotRead(path, SystemErrorText(errno));
    // The name may have been replaced in between.
    if (::fstat(file.fd(), &st) != 0)
        cannotRead(path, SystemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        cannotRead(path, QStringLiteral("это не обычный файл"));
    if (st.st_size > maxBytes)
        return std::nullopt;

    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    for (;;) {
        // One byte beyond the limit tells a file that grew past it.
        if (done == bytes.size()) {
            if (done > maxBytes)
                return std::nullopt;
            // A 10-byte file fills its buffer, which then grows to 4096 so that the next read can
            // report the end. As done is at most maxBytes here, the new size always exceeds it; a
            // zero-length read would look like the end of the file.
            bytes.resize(std::min<qint64>(maxBytes + 1, std::max<qint64>(done * 2, 4096)));
        }
        const ssize_t n = ::read(file.fd(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            cannotRead(path, SystemErrorText(errno));
        }
        if (n == 0)
            break;
        done += n;
    }
    if (done > maxBytes)
        return std::nullopt;
    bytes.truncate(done);
    return bytes;
}

QString DecodeText(const QByteArray &bytes)
{
    // A byte order mark decides the encoding before any guess is made.
    if (const auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*bom);
        return decoder.decode(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // One reported error discards the whole UTF-8 result, so a text never mixes two encodings.
    return FromWindows1251(bytes);
}

QString NormalizeLineBreaks(QString text)
{
    // Pairs go first; otherwise the "\r" of each "\r\n" would become a line break of its own and
    // double the lines.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    return text;
}
