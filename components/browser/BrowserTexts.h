#pragma once
// Every text the browser area shows to the user, in one place.

#include <QCoreApplication>
#include <QString>

struct DecodedPicture;

namespace BrowserTexts {

// The heading of a message shown in place of a file, and the line naming it.
inline QString cannotShow()
{
    return QStringLiteral("Не удаётся показать файл");
}
inline QString fileLine(const QString &name)
{
    return QStringLiteral("Файл: %1").arg(name);
}
// For an address outside the machine, in place of the file line.
inline QString addressLine(const QString &address)
{
    return QStringLiteral("Адрес: %1").arg(address);
}

// The reasons.
inline QString notFound()
{
    return QStringLiteral("Файл не найден: возможно, он удалён или переименован.");
}
inline QString accessDenied()
{
    return QStringLiteral("Нет доступа к файлу.");
}
// The disk or the share gave an error instead of the file's bytes.
inline QString readFailed(const QString &detail)
{
    return QStringLiteral("Ошибка чтения файла: %1.").arg(detail);
}
// What a system error number means, in Russian whatever the locale.
QString systemError(int error);
inline QString isDirectory()
{
    return QStringLiteral("Это папка, а не файл.");
}
inline QString notRegular()
{
    return QStringLiteral("Это не обычный файл, а устройство или канал.");
}
inline QString emptyFile()
{
    return QStringLiteral("Файл пуст.");
}
inline QString corrupt()
{
    return QStringLiteral("Рисунок повреждён или записан не полностью.");
}
// A valid file in a variant of its format that is not read here.
inline QString unsupported(const QString &format, const QString &variant)
{
    return variant.isEmpty()
               ? QStringLiteral("Этот вариант формата %1 не поддерживается.").arg(format)
               : QStringLiteral("Этот вариант формата %1 (%2) не поддерживается.")
                     .arg(format, variant);
}
inline QString unknownKind()
{
    return QStringLiteral("Файлы такого типа показать нельзя.");
}
inline QString tooLarge(qint64 width, qint64 height)
{
    return QStringLiteral("Рисунок слишком велик (%1 × %2 точек): для него не хватит памяти.")
        .arg(width)
        .arg(height);
}
inline QString fileTooLarge()
{
    return QStringLiteral("Файл слишком велик, чтобы открыть его как рисунок.");
}
inline QString decoderFailed()
{
    return QStringLiteral("Не удаётся показать рисунок: файл повреждён или слишком сложен.");
}
inline QString notPicture()
{
    return QStringLiteral("Файл повреждён или не является рисунком.");
}
inline QString symlinkLoop()
{
    return QStringLiteral("Ссылка на файл ведёт по кругу: ссылки указывают друг на друга, "
                          "и до самого файла не дойти.");
}
inline QString killedFromOutside()
{
    return QStringLiteral("Обработка рисунка прервана извне.");
}
inline QString noAnswer()
{
    return QStringLiteral("Диск не ответил: файл не удалось прочитать. Возможно, сетевая папка "
                          "или съёмный диск недоступны.");
}
// While a file the user chose has not come from its disk yet.
inline QString reading()
{
    return QStringLiteral("Файл читается…");
}
// Over a picture whose file ends early.
inline QString incompletePicture()
{
    return QStringLiteral("Файл записан не полностью: показана только часть рисунка.");
}
inline QString pageFailed()
{
    return QStringLiteral("Страницу не удалось загрузить.");
}
inline QString siteFailed()
{
    return QStringLiteral("Страницу не удалось загрузить: сайт не отвечает, адрес неверен или "
                          "компьютер не подключён к сети.");
}
inline QString pageStopped()
{
    return QStringLiteral("Показ страницы прерван: в ней произошла ошибка.");
}
inline QString pageOutOfMemory()
{
    return QStringLiteral(
        "Показ страницы прерван: ей нужно больше памяти, чем может дать компьютер.");
}
// Pages cannot run on this system; pictures still show. The reason follows.
inline QString pagesUnavailable(const QString &reason)
{
    return QStringLiteral("Веб-страницы здесь показать нельзя: %1").arg(reason);
}
inline QString tooFewDescriptors(qint64 limit)
{
    return QStringLiteral("программе разрешено открыть слишком мало файлов (%1).").arg(limit);
}
inline QString sharedMemoryUnwritable()
{
    return QStringLiteral("в папку общей памяти /dev/shm нельзя записывать.");
}

// The reason a decode gave, worded.
QString failureText(const DecodedPicture &picture);

// The page selector of a picture with several pages.
inline QString pageOf(int page, int count)
{
    return QStringLiteral("Страница %1 из %2").arg(page).arg(count);
}
inline QString previousPage()
{
    return QStringLiteral("Предыдущая страница (Page Up)");
}
inline QString nextPage()
{
    return QStringLiteral("Следующая страница (Page Down)");
}

// The zoom level shown for a moment, as Russian writes a percentage.
inline QString zoomLevel(double scale)
{
    return QStringLiteral("%1 %").arg(qRound(scale * 100));
}

// The picture's context menu.
inline QString copyPicture()
{
    return QStringLiteral("Копировать изображение");
}
inline QString copyPath()
{
    return QStringLiteral("Копировать путь");
}
inline QString openFolder()
{
    return QStringLiteral("Открыть папку с файлом");
}
inline QString folderNotOpened()
{
    return QStringLiteral("Папку не удалось открыть: на этом компьютере нет программы, которая "
                          "показывает папки.");
}
// Links from a page, told in the line along the area's top.
inline QString openedOutside(const QString &address, bool mail)
{
    return mail ? QStringLiteral("Письмо открыто в почтовой программе: %1").arg(address)
                : QStringLiteral("Ссылка открыта в браузере: %1").arg(address);
}
inline QString outsideNotOpened(const QString &address, bool mail)
{
    return mail ? QStringLiteral("Письмо не удалось открыть: на этом компьютере нет почтовой "
                                 "программы. Адрес: %1")
                      .arg(address)
                : QStringLiteral("Ссылку не удалось открыть: на этом компьютере нет браузера. "
                                 "Адрес: %1")
                      .arg(address);
}
inline QString linkNotFollowed(const QString &address)
{
    return QStringLiteral("Ссылки такого вида здесь не открываются: %1").arg(address);
}
inline QString hiddenLink(const QString &path)
{
    return QStringLiteral("Ссылка ведёт к скрытому файлу или в скрытую папку, она не "
                          "открывается: %1")
        .arg(path);
}
inline QString notPrinted()
{
    return QStringLiteral("Напечатать не удалось.");
}

inline QString fit()
{
    return QStringLiteral("Вписать");
}
inline QString actualSize()
{
    return QStringLiteral("100 %");
}
inline QString fullScreen()
{
    return QStringLiteral("Во весь экран");
}

} // namespace BrowserTexts
