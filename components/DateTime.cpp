/*
 * Supplies the current local time from a replaceable clock and formats it with the default locale.
 */
#include "DateTime.h"

#include <QLocale>

namespace {
std::function<QDateTime()> &testClock()
{
    // Function-local, so it is constructed on first use, even from another file's static
    // initializer.
    static std::function<QDateTime()> c;
    return c;
}
} // namespace

QDateTime Now()
{
    return testClock() ? testClock()() : QDateTime::currentDateTime();
}

void SetClock(std::function<QDateTime()> c)
{
    testClock() = std::move(c);
}

QString DateTimeToStr(const QDateTime &dateTime)
{
    const QLocale locale;
    QString text = locale.toString(dateTime.date(), QLocale::ShortFormat);
    if (dateTime.time() != QTime(0, 0))
        text += u' ' + locale.toString(dateTime.time(), QLocale::LongFormat);
    return text;
}
