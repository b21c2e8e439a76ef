// The status line of the main window: the clock and the selected file, once a second.

#include "DateTime.h"
#include "Exceptions.h"
#include "FileSystem.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Picks an entry by name through the list's model, so tests don't depend on the order the folder
// is listed in. The first match wins.
void select(TFileListBox *list, const QString &name)
{
    for (int i = 0; i < list->Count(); ++i) {
        if (list->Item(i) == name) {
            list->setCurrentIndex(list->model()->index(i, 0));
            return;
        }
    }
    // QFAIL marks the test failed but returns from this helper only; the calling test goes on with
    // whatever selection the list had.
    QFAIL(qPrintable(QStringLiteral("no entry %1").arg(name)));
}

// An afternoon hour tells the two clock styles apart: 13:05:09 in Russian, 1:05:09 PM in US
// English. The one-digit minute and second check the padding zeros.
const QDateTime kAfternoon(QDate(2002, 12, 24), QTime(13, 5, 9));
} // namespace

// Each test gets a new main window over the same folder of files, with the clock stopped at
// kAfternoon and the Russian locale. Tests of the timer let the event loop run; the others call
// Timer1Timer() themselves and compare the panels at once.
class tst_StatusLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyUntilFirstTick();
    void texts_data();
    void texts();
    void selectionFollowsList();
    void panelWidths();
    void failingTickReportedEveryTime();

private:
    QTemporaryDir m_home;
    QByteArray m_homePath;
};

void tst_StatusLine::initTestCase()
{
    m_homePath = canonical(m_home.path());
    // Empty files will do, since only their names reach the status line. mkpath() makes the pics
    // folder on the way to c.jpg.
    for (const char *name : {"a.jpg", "b.jpg", "pics/c.jpg", "<b>bold.jpg"}) {
        QDir().mkpath(QFileInfo(QFile::decodeName(m_homePath + '/' + name)).path());
        QFile f(QFile::decodeName(m_homePath + '/' + name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

void tst_StatusLine::init()
{
    // Reports left from before this test must not count against it in cleanup().
    ReportLog::Take();
    // Drives, clock and locale are set before the window is made, so that it starts on the test's
    // folder and no tick sees the real time.
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath}});
    SetClock([] { return kAfternoon; });
    QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));
    Form1 = new TForm1;
}

void tst_StatusLine::cleanup()
{
    delete Form1;
    SetClock({});
    QLocale::setDefault(QLocale::system());
    // An unexpected report fails the test, so a test that provokes reports has to take them
    // itself.
    QCOMPARE(ReportLog::Take(), QStringList());
}

void tst_StatusLine::emptyUntilFirstTick()
{
    // The event loop has not run since the window was made, so the timer cannot have fired yet and
    // both panels are still blank.
    QCOMPARE(Form1->StatusBar1->PanelCount(), 2);
    QCOMPARE(Form1->StatusBar1->PanelText(0), QString());
    QCOMPARE(Form1->StatusBar1->PanelText(1), QString());
    QCOMPARE(Form1->Timer1->interval(), 1000);
    QVERIFY(Form1->Timer1->isActive());
    // Waiting runs the event loop; 3000 ms leaves room for about three ticks of 1000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(Form1->StatusBar1->PanelText(0),
                              QStringLiteral("Время и дата: 24.12.2002 13:05:09"), 3000);
    QCOMPARE(Form1->StatusBar1->PanelText(1), QStringLiteral("Отображается файл "));

    // Every tick rewrites the panel with the time of that tick.
    SetClock([] { return kAfternoon.addSecs(1); });
    QTRY_COMPARE_WITH_TIMEOUT(Form1->StatusBar1->PanelText(0),
                              QStringLiteral("Время и дата: 24.12.2002 13:05:10"), 3000);
}

// In panel1, %1 stands for the test's folder, known only at run time; texts() fills it in.
void tst_StatusLine::texts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("panel0");
    QTest::addColumn<QString>("panel1");

    const QDate day(2002, 12, 24);
    QTest::newRow("ru, nothing selected") << "ru_RU" << kAfternoon << ""
                                          << "Время и дата: 24.12.2002 13:05:09"
                                          << "Отображается файл ";
    // At exactly 00:00:00 the text is the date alone, with no time after it.
    QTest::newRow("ru midnight, selected") << "ru_RU" << QDateTime(day, QTime(0, 0)) << "a.jpg"
                                           << "Время и дата: 24.12.2002"
                                           << "Отображается файл %1/a.jpg";
    QTest::newRow("en, selected") << "en_US" << kAfternoon << "b.jpg"
                                  << "Время и дата: 12/24/02 1:05:09 PM"
                                  << "Отображается файл %1/b.jpg";
    QTest::newRow("en midnight") << "en_US" << QDateTime(day, QTime(0, 0)) << ""
                                 << "Время и дата: 12/24/02"
                                 << "Отображается файл ";
    QTest::newRow("markup in a name is text") << "ru_RU" << kAfternoon << "<b>bold.jpg"
                                              << "Время и дата: 24.12.2002 13:05:09"
                                              << "Отображается файл %1/<b>bold.jpg";
}

void tst_StatusLine::texts()
{
    QFETCH(QString, locale);
    QFETCH(QDateTime, now);
    QFETCH(QString, selected);
    QFETCH(QString, panel0);
    QFETCH(QString, panel1);

    // The window already exists here, so the row passes only if the tick looks up the default
    // locale anew.
    QLocale::setDefault(QLocale(locale));
    SetClock([now] { return now; });
    if (!selected.isEmpty())
        select(Form1->FileListBox1, selected);
    Form1->Timer1Timer(Form1->Timer1);
    QCOMPARE(Form1->StatusBar1->PanelText(0), panel0);
    // Rows without a selection have no %1, and arg() would warn about the missing place marker.
    if (panel1.contains(u'%'))
        panel1 = panel1.arg(QFile::decodeName(m_homePath));
    QCOMPARE(Form1->StatusBar1->PanelText(1), panel1);
    // PanelText() alone would not show how a name is drawn: a QLabel left to guess the format
    // could take <b> for markup.
    const auto labels = Form1->StatusBar1->findChildren<QLabel *>();
    for (const QLabel *label : labels)
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

void tst_StatusLine::selectionFollowsList()
{
    const QString home = QFile::decodeName(m_homePath);
    select(Form1->FileListBox1, QStringLiteral("a.jpg"));
    Form1->Timer1Timer(Form1->Timer1);
    QCOMPARE(Form1->StatusBar1->PanelText(1), "Отображается файл " + home + "/a.jpg");

    // A re-list clears the selection, though the browser still shows a.jpg.
    Form1->FileListBox1->Update();
    Form1->Timer1Timer(Form1->Timer1);
    QCOMPARE(Form1->StatusBar1->PanelText(1), QStringLiteral("Отображается файл "));

    // Selecting b.jpg first gives the change of folder a selection to clear; the panel is already
    // without a name after the re-list above.
    select(Form1->FileListBox1, QStringLiteral("b.jpg"));
    Form1->FileListBox1->SetDirectory(home + "/pics");
    Form1->Timer1Timer(Form1->Timer1);
    QCOMPARE(Form1->StatusBar1->PanelText(1), QStringLiteral("Отображается файл "));
    select(Form1->FileListBox1, QStringLiteral("c.jpg"));
    Form1->Timer1Timer(Form1->Timer1);
    QCOMPARE(Form1->StatusBar1->PanelText(1), "Отображается файл " + home + "/pics/c.jpg");
}

void tst_StatusLine::panelWidths()
{
    Form1->showNormal();
    Form1->resize(749, 500);
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    const auto labels = Form1->StatusBar1->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 2);
    QLabel *panel0 = labels[0];
    QLabel *panel1 = labels[1];
    // 200 wide letters need far more than 300 pixels, so a panel that grew with its text would
    // show here.
    Form1->StatusBar1->SetPanelText(0, QString(200, u'Ж'));
    QCOMPARE(panel0->width(), 300);
    // Checked again with the event loop running, as a layout may be applied only then.
    QTRY_COMPARE(panel0->width(), 300);
    const int before = panel1->width();
    QVERIFY(before > 300);
    Form1->resize(949, 500);
    // The window grew from 749 to 949, and all 200 pixels go to the last panel while the first
    // stays at 300.
    QTRY_COMPARE(panel1->width(), before + 200);
    QCOMPARE(panel0->width(), 300);
    QCOMPARE(Form1->StatusBar1->height(), 19);
    // Inside its sunken frame each panel holds a whole line: no tails cut off.
    for (QLabel *panel : labels)
        QVERIFY2(panel->contentsRect().height() >= panel->fontMetrics().height(),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(panel->contentsRect().height())
                                .arg(panel->fontMetrics().height())));
}

void tst_StatusLine::failingTickReportedEveryTime()
{
    // The return type is spelled out because a lambda that only throws would otherwise return
    // void, which is no clock.
    SetClock([]() -> QDateTime { throw EInOutError(QStringLiteral("часы недоступны")); });
    // At 20 ms the three reports take a fraction of a second instead of three.
    Form1->Timer1->setInterval(20);
    // Three or more equal messages show that an exception neither stops the timer nor is reported
    // just the first time.
    QTRY_VERIFY(ReportLog::Messages().size() >= 3);
    QVERIFY(Form1->Timer1->isActive());
    const QStringList reports = ReportLog::Take();
    for (const QString &r : reports)
        QCOMPARE(r, QStringLiteral("часы недоступны"));

    // Once the cause is gone the next tick writes the panels again.
    SetClock([] { return kAfternoon; });
    QTRY_COMPARE(Form1->StatusBar1->PanelText(0),
                 QStringLiteral("Время и дата: 24.12.2002 13:05:09"));
    Form1->Timer1->stop();
    ReportLog::Take();
}

QUILLOM_TEST_MAIN(tst_StatusLine)
#include "tst_statusline.moc"
