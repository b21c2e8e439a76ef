#include "FileSystem.h"

#include "Exceptions.h"
#include "IoCall.h"
#include "PathText.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <sys/stat.h>

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString PathFromArgument(const QString &argument)
{
    // A scheme of two letters or more: "C:\\pics" is a drive's path. Other
    // schemes count only with "//", so that a name such as "a:b.png" stays a
    // name.
    static const QRegularExpression address(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):(//)?"));
    const QRegularExpressionMatch match = address.match(argument);
    const bool file =
        match.hasMatch() && match.captured(1).compare(u"file", Qt::CaseInsensitive) == 0;
    if (!match.hasMatch() || (!file && match.captured(2).isEmpty()))
        return argument;
    const auto refuse = [&] {
        return EInOutError(QStringLiteral("Не удаётся открыть «%1»: открываются только файлы "
                                          "этого компьютера.")
                               .arg(PathForDisplay(argument)));
    };
    if (!file)
        throw refuse();
    // The bytes as given: a name that is not UTF-8 arrives percent-encoded.
    QByteArray rest = PathToBytes(argument).mid(match.capturedLength(0));
    if (!match.captured(2).isEmpty()) {
        const qsizetype slash = rest.indexOf('/');
        const QByteArray host = slash < 0 ? rest : rest.left(slash);
        if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0)
            throw refuse();
        rest = slash < 0 ? QByteArrayLiteral("/") : rest.mid(slash);
    }
    if (!rest.startsWith('/'))
        throw refuse();
    // A query or a fragment is no part of the file's name: a name holding "?"
    // or "#" arrives as %3F or %23.
    for (const char stop : {'?', '#'})
        if (const qsizetype at = rest.indexOf(stop); at >= 0)
            rest.truncate(at);
    return PathFromBytes(QByteArray::fromPercentEncoding(rest));
}

bool FileExists(const QString &path)
{
    struct stat st = {};
    return ::stat(PathToBytes(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileExists(const QString &path, bool fallback)
{
    IoCall<bool> exists([path] { return FileExists(path); });
    return exists.Wait(IoCall<bool>::StalledMs, IoCall<bool>::StalledMs) ? exists.Take() : fallback;
}

QByteArray ParentDir(const QByteArray &dir)
{
    const qsizetype slash = dir.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : dir.left(slash);
}

QString JoinPath(const QString &dir, const QString &name)
{
    if (dir.endsWith(u'/'))
        return dir + name;
    return dir + u'/' + name;
}

void SortNames(QStringList &names)
{
    // The C locale's collation is plain code order; people expect more.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(names.size()));
    for (const QString &n : names)
        keys.push_back(collator.sortKey(PathForDisplay(n)));
    std::vector<qsizetype> order(size_t(names.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return keys[a].compare(keys[b]) < 0; });
    QStringList sorted;
    sorted.reserve(names.size());
    for (qsizetype i : order)
        sorted.append(names[i]);
    names = std::move(sorted);
}
