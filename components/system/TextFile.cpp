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

[[noreturn]] void cannotRead(const QString &path, const QString &why)
{
    throw EInOutError(
        QStringLiteral("Не удаётся прочитать файл %1: %2").arg(displayName(path), why));
}

// Windows-1251 from 0x80 on; 0x98 has no character.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

QString fromCp1251(const QByteArray &bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        *d++ = QChar(b < 0x80 ? char16_t(b) : kCp1251High[b - 0x80]);
    }
    return out;
}
} // namespace

QString MatchNameCase(const QString &path)
{
    struct stat st;
    if (::lstat(PathToBytes(path).constData(), &st) == 0 || errno != ENOENT)
        return path;
    const qsizetype slash = path.lastIndexOf(u'/');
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
    std::sort(matches.begin(), matches.end());
    return dir + PathFromBytes(matches.first());
}

std::optional<QByteArray> ReadFileBytes(const QString &path, qint64 maxBytes)
{
    const QByteArray name = PathToBytes(path);
    struct stat st;
    // Checked before opening: opening some devices already does something.
    if (::stat(name.constData(), &st) != 0)
        cannotRead(path, SystemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        cannotRead(path, QStringLiteral("это не обычный файл"));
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
    if (const auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*bom);
        return decoder.decode(bytes);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return fromCp1251(bytes);
}

QString NormalizeLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    return text;
}
