#pragma once
// The local clock and its text in the user's formats.

#include <QDateTime>
#include <functional>

// The local date and time; a test may replace the clock.
QDateTime Now();
void SetClock(std::function<QDateTime()> clock); // an empty function restores the real one

// The short date, then, unless the time is exactly midnight, a blank and the
// long time, both in the user's formats.
QString DateTimeToStr(const QDateTime &dateTime);
