#include "DateTime.h"

#include <QLocale>

namespace {
std::function<QDateTime()> &testClock()
{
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

QString TimeFormatWithoutZone(const QLocale &locale)
{
    // The long format is the only one with seconds; its zone ("t") may stand
    // first, last or in brackets, with blanks around it.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') {
            quoted = !quoted;
        } else if (!quoted && c == u't') {
            while (!out.isEmpty() && (out.back().isSpace() || out.back() == u'('))
                out.chop(1);
            while (i + 1 < format.size() && (format[i + 1] == u't' || format[i + 1] == u')'))
                ++i;
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

QString DateTimeToStr(const QDateTime &dateTime)
{
    const QLocale locale;
    QString text = locale.toString(dateTime.date(), QLocale::ShortFormat);
    const QTime time = dateTime.time();
    // Milliseconds play no part: 00:00:00.500 is still midnight.
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += u' ' + locale.toString(time, TimeFormatWithoutZone(locale));
    return text;
}
