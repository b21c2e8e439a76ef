// The application object: forms, the message loop, and the standard report.

#include "Exceptions.h"
#include "TApplication.h"
#include "TFormDescription.h"
#include "TestApp.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {
// A widget whose mouse handler fails, as an event handler of a component may.
class FailingWidget : public QWidget
{
protected:
    void mousePressEvent(QMouseEvent *) override { throw EInOutError("Сбой в обработчике"); }
};

class Sender : public QObject
{
    Q_OBJECT
signals:
    void fired();
};

class Form : public QWidget
{
public:
    Form() { setProperty("WindowState", QStringLiteral("wsMaximized")); }
    int handled = 0;
    void Handler(QObject *) { ++handled, throw Exception("Ошибка обработчика"); }
};

// Counts the changes of font a widget is told of.
class FontChanges : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::FontChange;
        return false;
    }
};

// Made in the order uic writes a description: the form's face and height,
// then its components, each with its own face and height or none.
class DescribedForm : public QWidget
{
public:
    DescribedForm()
    {
        QFont face;
        face.setFamilies({QStringLiteral("MS Sans Serif")});
        setFont(face);
        setProperty("FontHeight", 11);
        plain = new QLabel(this);
        plain->installEventFilter(&plainChanges);
        own = new QComboBox(this);
        own->installEventFilter(&ownChanges);
        QFont ownFace;
        ownFace.setFamilies({QStringLiteral("Book Antiqua")});
        own->setFont(ownFace);
        own->setProperty("FontHeight", 16);
        ApplyFormDescription(this);
    }
    QLabel *plain;
    QComboBox *own;
    FontChanges plainChanges, ownChanges;
};
} // namespace

class tst_Application : public QObject
{
    Q_OBJECT
private slots:
    void init() { ReportLog::Take(); }
    void handlerExceptionIsReportedAndLoopGoesOn();
    void eventHandlerExceptionIsReported();
    void reportIsTitledWithApplicationTitle();
    void windowsNameTheirDesktopEntry();
    void createFormOrderAndOwnership();
    void createFormGivesEachFontOnce();
    void numbersInCWordsInTheUsersLocale();
    void closingMainFormEndsProgramWhileOtherShows();
};

void tst_Application::numbersInCWordsInTheUsersLocale()
{
    // Libraries print numbers with a decimal point whatever the environment
    // says; dates, times and text still follow the user.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 5.5);
    QCOMPARE(printed, "5.5");
    QCOMPARE(std::strtod("2.5", nullptr), 2.5);
    QCOMPARE(std::setlocale(LC_NUMERIC, nullptr), "C");
    const char *user = std::getenv("LC_ALL");
    if (!user || !*user)
        QSKIP("LC_ALL is not set");
    QCOMPARE(std::setlocale(LC_TIME, nullptr), user);
    QCOMPARE(std::setlocale(LC_CTYPE, nullptr), user);
    if (QByteArray(user).startsWith("ru_RU"))
        QCOMPARE(QLocale::system().name(), QStringLiteral("ru_RU"));
}

void tst_Application::handlerExceptionIsReportedAndLoopGoesOn()
{
    Sender sender;
    Form form;
    BindEvent(&sender, &Sender::fired, &form, &Form::Handler);
    emit sender.fired();
    emit sender.fired();
    QCOMPARE(form.handled, 2);
    QCOMPARE(ReportLog::Take(), QStringList({"Ошибка обработчика", "Ошибка обработчика"}));

    // Anything thrown, not only our own exceptions, reaches the report.
    Dispatch([] { throw std::runtime_error("plain"); });
    Dispatch([] { throw 42; });
    const QStringList reports = ReportLog::Take();
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[0], "plain");
}

void tst_Application::eventHandlerExceptionIsReported()
{
    FailingWidget w;
    w.resize(50, 50);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(&w, Qt::LeftButton);
    QCOMPARE(ReportLog::Take(), QStringList{"Сбой в обработчике"});
    QVERIFY(w.isVisible());
}

void tst_Application::reportIsTitledWithApplicationTitle()
{
    // The title is the platform's default: the executable's name.
    QCOMPARE(Application->Title(), "tst_application");
}

void tst_Application::windowsNameTheirDesktopEntry()
{
    // The entry the build writes is the one the program names to the desktop.
    const QString name = QGuiApplication::desktopFileName();
    QVERIFY(!name.isEmpty());
    QVERIFY2(QFile::exists(QStringLiteral(QT_TESTCASE_BUILDDIR "/../res/") + name + ".desktop"),
             qPrintable(name));
}

void tst_Application::createFormOrderAndOwnership()
{
    // Forms live until the application goes; a test application of its own
    // would be a second one, so check the bookkeeping on the shared one.
    QVERIFY(!Application->MainForm());
    Form *first = nullptr;
    Form *second = nullptr;
    Application->CreateForm(first);
    Application->CreateForm(second);
    QVERIFY(first && second);
    QCOMPARE(Application->MainForm(), first);
    QVERIFY(!second->testAttribute(Qt::WA_QuitOnClose));
    delete second;
    QVERIFY(!second); // the reference clears itself
    QVERIFY(first);
}

void tst_Application::createFormGivesEachFontOnce()
{
    DescribedForm *form = nullptr;
    Application->CreateForm(form);
    QVERIFY(form);
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->plain->font().pixelSize(), 11);
    QCOMPARE(form->plain->font().family(), "MS Sans Serif");
    QCOMPARE(form->own->font().pixelSize(), 16);
    QCOMPARE(form->own->font().family(), "Book Antiqua");
    // Each change of font makes a list or a selector measure itself anew: a
    // component's own face and height are one change each, and the form's
    // height, given after, passes over it.
    QCOMPARE(form->ownChanges.count, 2);
    QCOMPARE(form->plainChanges.count, 1);
    // Once made, a height set by name is no longer applied on the spot.
    QLabel later;
    later.setProperty("FontHeight", 30);
    QVERIFY(later.font().pixelSize() != 30);
    delete form;
}

void tst_Application::closingMainFormEndsProgramWhileOtherShows()
{
    auto *main = qobject_cast<QWidget *>(Application->MainForm());
    QVERIFY(main);
    QWidget other;
    other.setAttribute(Qt::WA_QuitOnClose, false);
    QTimer::singleShot(0, [&] {
        QVERIFY(main->isMaximized() || main->windowState() & Qt::WindowMaximized);
        other.show();
        main->close();
    });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failsafe.start(5000);
    QCOMPARE(Application->Run(), 0);
}

QUILLOM_TEST_MAIN(tst_Application)
#include "tst_application.moc"
