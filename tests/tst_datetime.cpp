// The clock's text in the user's formats.

#include "DateTime.h"
#include "TestApp.h"

#include <QLocale>

// Checks that a date and time turn into text by the default locale, that a locale's time format
// loses its zone, and that the program's clock can be replaced. The first two checks are
// table-driven: each _data() function fills rows that the function of the same name fetches and
// compares. The default locale and the clock are process-wide state, so whatever changes them has
// to put them back.
class tst_DateTime : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each row, also one that failed, so a row's locale never reaches the next test.
    void cleanup() { QLocale::setDefault(QLocale::system()); }
    void dateTimeToStr_data();
    void dateTimeToStr();
    void zoneLeftOut_data();
    void zoneLeftOut();
    void testClock();
};

void tst_DateTime::dateTimeToStr_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QString>("expected");

    const QDate day(2002, 12, 24);
    QTest::newRow("ru afternoon") << "ru_RU" << QDateTime(day, QTime(13, 5, 9))
                                  << "24.12.2002 13:05:09";
    QTest::newRow("ru morning") << "ru_RU" << QDateTime(day, QTime(7, 0, 3))
                                << "24.12.2002 07:00:03";
    QTest::newRow("ru midnight") << "ru_RU" << QDateTime(day, QTime(0, 0)) << "24.12.2002";
    // 500 ms past midnight still reads 00:00:00 in whole seconds, so the time is left out as at
    // midnight itself.
    QTest::newRow("ru midnight and a half second")
        << "ru_RU" << QDateTime(day, QTime(0, 0, 0, 500)) << "24.12.2002";
    QTest::newRow("ru one second past")
        << "ru_RU" << QDateTime(day, QTime(0, 0, 1)) << "24.12.2002 00:00:01";
    QTest::newRow("en afternoon") << "en_US" << QDateTime(day, QTime(13, 5, 9))
                                  << "12/24/02 1:05:09 PM";
    // Zero minutes and seconds do not drop the time; hour 12 keeps it.
    QTest::newRow("en noon") << "en_US" << QDateTime(day, QTime(12, 0)) << "12/24/02 12:00:00 PM";
    QTest::newRow("en one second past")
        << "en_US" << QDateTime(day, QTime(0, 0, 1)) << "12/24/02 12:00:01 AM";
    QTest::newRow("en midnight") << "en_US" << QDateTime(day, QTime(0, 0)) << "12/24/02";
}

void tst_DateTime::dateTimeToStr()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, dateTime);
    QFETCH(QString, expected);
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(DateTimeToStr(dateTime), expected);
}

void tst_DateTime::zoneLeftOut_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    // The zone stands last, first, in brackets, or after quoted text.
    QTest::newRow("ru") << "ru_RU"
                        << "HH:mm:ss";
    QTest::newRow("en") << "en_US"
                        << "h:mm:ss AP";
    QTest::newRow("zh") << "zh_CN"
                        << "HH:mm:ss";
    QTest::newRow("fa") << "fa_IR"
                        << "H:mm:ss";
    // The quoted letters are literal text, not format fields, and must come through with their
    // quotes.
    QTest::newRow("fr_CA") << "fr_CA"
                           << "HH 'h' mm 'min' ss 's'";
    QTest::newRow("bg") << "bg_BG"
                        << "H:mm:ss 'ч'.";
}

void tst_DateTime::zoneLeftOut()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    // The locale is passed in, so the default one stays untouched.
    QCOMPARE(TimeFormatWithoutZone(QLocale(locale)), expected);
}

void tst_DateTime::testClock()
{
    const QDateTime fixed(QDate(2002, 12, 24), QTime(10, 0));
    SetClock([&] { return fixed; });
    QCOMPARE(Now(), fixed);
    // An empty function brings back the system time.
    SetClock({});
    // The two clock readings happen at different moments, hence a tolerance instead of equality.
    QVERIFY(qAbs(Now().secsTo(QDateTime::currentDateTime())) < 5);
}

QUILLOM_TEST_MAIN(tst_DateTime)
#include "tst_datetime.moc"
