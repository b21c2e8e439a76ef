#pragma once
// The local clock and its text in the user's formats.

#include <QDateTime>
#include <functional>

// The local date and time; a test may replace the clock.
QDateTime Now();
void SetClock(std::function<QDateTime()> clock); // an empty function restores the real one

// The short date, then, unless hour, minute and second are all zero, a blank and
// the time with seconds, both in the formats of the default locale (the user's
// unless a test sets another), without a time-zone name.
QString DateTimeToStr(const QDateTime &dateTime);

// The locale's long time format with the time-zone name taken out.
QString TimeFormatWithoutZone(const QLocale &locale);
