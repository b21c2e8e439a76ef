// What assistive technology is told about both windows: names, roles, list
// entries and what the browser area shows.

#include "FileSystem.h"
#include "PathText.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QAccessible>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Makes a readable line for failure messages. Some nodes have no QObject behind them, and for
// those the class is given as "?" and the name stays empty.
QString describe(QAccessibleInterface *iface)
{
    QObject *o = iface->object();
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(o ? QString::fromLatin1(o->metaObject()->className()) : QStringLiteral("?"),
             o ? o->objectName() : QString(), QString::number(int(iface->role())));
}

// Every focusable node under iface that has no name, as "class name (role)".
void collectUnnamed(QAccessibleInterface *iface, QStringList &unnamed, int &focusable)
{
    // An invisible or unfocusable node is not counted itself, but its children are still visited.
    // The count includes named and unnamed nodes, so the caller can tell a clean tree from an
    // empty one.
    const QAccessible::State state = iface->state();
    if (state.focusable && !state.invisible) {
        ++focusable;
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed.append(describe(iface));
    }
    for (int i = 0; i < iface->childCount(); ++i)
        if (QAccessibleInterface *child = iface->child(i))
            collectUnnamed(child, unnamed, focusable);
}

// Qt keeps and owns the interface, so callers must not delete it. It goes away with its object,
// which is why each test asks for it anew. The result may be null.
QAccessibleInterface *accessible(QObject *o)
{
    return QAccessible::queryAccessibleInterface(o);
}

// Names the format outright, so the content is PNG whatever the path ends in. A failed save is
// recorded as a failure, but QVERIFY returns only from this helper and not from its caller.
void writePicture(const QString &path)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(path, "PNG"));
}
} // namespace

// One folder is filled once and then only read, while both windows are made anew for every test
// and data row and deleted after it. A test may therefore change a selection or navigate without
// regard to the others, but must not keep an interface beyond its own end.
class tst_Accessibility : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyFocusableControlIsNamed_data();
    void everyFocusableControlIsNamed();
    void namesAndRoles_data();
    void namesAndRoles();
    void selectorsKeepTheirNameAndTellTheirValue();
    void listEntriesAreTheirText();
    void browserAreaSaysWhatItShows();

private:
    QTemporaryDir m_home;
    QByteArray m_homePath;
};

// Fills drive C's root with three files and one folder. listEntriesAreTheirText counts these
// files, so one added here changes its expected number.
void tst_Accessibility::initTestCase()
{
    m_homePath = canonical(m_home.path());
    writePicture(m_home.filePath("закат.png"));
    writePicture(m_home.filePath("b.png"));
    // Begins with the PNG signature but has no picture after it, so showing it must fail.
    // browserAreaSaysWhatItShows needs that failure.
    QFile broken(m_home.filePath("битый.jpg"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("\x89PNG\r\n\x1a\n broken");
    broken.close();
    QVERIFY(QDir(m_home.path()).mkdir("Картинки"));
    // The files are written first, so that the windows made later list a complete folder.
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath}});
}

// Starts each test from the same working directory, whatever the one before left behind. Both
// windows must be exposed, because invisible controls would be left out of the search for names.
void tst_Accessibility::init()
{
    ReportLog::Take();
    SetCurrentDir("/");
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Form1->show();
    Form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QVERIFY(QTest::qWaitForWindowExposed(Form2));
}

// Deletes the windows and then demands an empty log from every test. This holds for the broken
// picture too: its message belongs in the browser area and not among the reports.
void tst_Accessibility::cleanup()
{
    delete Form2;
    delete Form1;
    QCOMPARE(ReportLog::Take(), QStringList());
}

void tst_Accessibility::everyFocusableControlIsNamed_data()
{
    QTest::addColumn<QString>("form");
    // A lower limit, not an exact number: views inside the browser area may add focusable nodes of
    // their own.
    QTest::addColumn<int>("minFocusable"); // the controls the form description lists
    QTest::newRow("main window") << "Form1" << 4;
    QTest::newRow("About window") << "Form2" << 2;
}

void tst_Accessibility::everyFocusableControlIsNamed()
{
    QFETCH(QString, form);
    QFETCH(int, minFocusable);
    // With a file shown, so that the browser area holds a view too.
    QSignalSpy pictures(Form1->WebBrowser1, &TWebBrowser::PictureShown);
    // Loading finishes later, so the test waits for the signal before it walks the tree.
    Form1->WebBrowser1->Navigate(PathFromBytes(m_homePath + "/b.png"));
    QTRY_COMPARE(pictures.count(), 1);

    // The cast gives both branches one type, as the two forms are of different classes.
    QWidget *window = form == "Form1" ? static_cast<QWidget *>(Form1) : Form2;
    QStringList unnamed;
    int focusable = 0;
    collectUnnamed(accessible(window), unnamed, focusable);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
    // Without this a tree in which nothing was found focusable would pass, having no unnamed nodes
    // either.
    QVERIFY2(focusable >= minFocusable, qPrintable(QString::number(focusable)));
}

// A role of -1 means that the role is not checked, and false under "described" means that a
// description is not asked for; it does not demand that there is none.
void tst_Accessibility::namesAndRoles_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("described");

    QTest::newRow("main window") << "Form1"
                                 << "Form1"
                                 << "Quillom 1.0" << int(QAccessible::Window) << false;
    QTest::newRow("panel") << "Form1"
                           << "Panel1"
                           << "Навигация" << -1 << true;
    QTest::newRow("directory list") << "Form1"
                                    << "DirectoryListBox1"
                                    << "Папки" << int(QAccessible::List) << true;
    QTest::newRow("drive selector") << "Form1"
                                    << "DriveComboBox1"
                                    << "Диск" << int(QAccessible::ComboBox) << false;
    QTest::newRow("file list") << "Form1"
                               << "FileListBox1"
                               << "Файлы" << int(QAccessible::List) << true;
    QTest::newRow("filter selector") << "Form1"
                                     << "FilterComboBox1"
                                     << "Тип файлов" << int(QAccessible::ComboBox) << true;
    QTest::newRow("browser area") << "Form1"
                                  << "WebBrowser1"
                                  << "Просмотр" << -1 << false;
    QTest::newRow("status bar") << "Form1"
                                << "StatusBar1"
                                << "Строка состояния" << int(QAccessible::StatusBar) << true;
    QTest::newRow("menu bar") << "Form1"
                              << "MainMenu1"
                              << "Главное меню" << int(QAccessible::MenuBar) << false;
    // A dialog, not a bare client area ("filler" over AT-SPI).
    QTest::newRow("About window") << "Form2"
                                  << "Form2"
                                  << "О программе" << int(QAccessible::Dialog) << true;
    QTest::newRow("memo") << "Form2"
                          << "Memo1"
                          << "Справка" << int(QAccessible::EditableText) << true;
    QTest::newRow("OK button") << "Form2"
                               << "BitBtn1"
                               << "OK" << int(QAccessible::Button) << false;
    QTest::newRow("heading") << "Form2"
                             << "Label3"
                             << "Информация о программе" << int(QAccessible::StaticText) << false;
}

void tst_Accessibility::namesAndRoles()
{
    QFETCH(QString, form);
    QFETCH(QString, object);
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(bool, described);

    QWidget *window = form == "Form1" ? static_cast<QWidget *>(Form1) : Form2;
    // findChild() looks only below the window, so the window's own row needs a case of its own.
    QWidget *w = object == window->objectName() ? window : window->findChild<QWidget *>(object);
    QVERIFY(w);
    QAccessibleInterface *iface = accessible(w);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    if (role >= 0)
        QCOMPARE(int(iface->role()), role);
    if (described)
        QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    // Reachable from the window, so a screen reader walking the tree finds it.
    QAccessibleInterface *up = iface;
    // Goes up parent by parent. If the chain ends before the window is met, up becomes null and
    // the check after the loop fails.
    while (up && up->object() != window)
        up = up->parent();
    QVERIFY(up);
}

void tst_Accessibility::selectorsKeepTheirNameAndTellTheirValue()
{
    for (QComboBox *combo : {static_cast<QComboBox *>(Form1->DriveComboBox1),
                             static_cast<QComboBox *>(Form1->FilterComboBox1)}) {
        QAccessibleInterface *iface = accessible(combo);
        const QString name = iface->text(QAccessible::Name);
        QCOMPARE(iface->text(QAccessible::Value), combo->currentText());
        // Picks the last entry. The value must follow it while the name stays, as a name that
        // turned into the current text would no longer say what the selector is for. With a single
        // entry nothing changes and the checks just repeat.
        combo->setCurrentIndex(combo->count() - 1);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Value), combo->currentText());
    }
}

void tst_Accessibility::listEntriesAreTheirText()
{
    // File list: one entry per file, each told by its name.
    TFileListBox *files = Form1->FileListBox1;
    // The two pictures and the broken one; the folder belongs to the other list.
    QCOMPARE(files->Count(), 3);
    QAccessibleInterface *list = accessible(files);
    QStringList told;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *child = list->child(i);
        // A list may have other children, such as scroll bars, which are no entries.
        if (child->role() == QAccessible::ListItem)
            told.append(child->text(QAccessible::Name));
    }
    QStringList expected;
    for (int i = 0; i < files->Count(); ++i)
        expected.append(files->Item(i));
    // Compares the order as well as the texts.
    QCOMPARE(told, expected);

    // Directory list: its entries are the path's steps and the subdirectories.
    QListWidget *dirs = Form1->DirectoryListBox1;
    list = accessible(dirs);
    told.clear();
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *child = list->child(i);
        if (child->role() == QAccessible::ListItem)
            told.append(child->text(QAccessible::Name));
    }
    expected.clear();
    for (int i = 0; i < dirs->count(); ++i)
        expected.append(dirs->item(i)->text());
    QCOMPARE(told, expected);
    // Two empty lists would be equal too, so one known entry is asked for by name.
    QVERIFY(told.contains("Картинки"));
}

void tst_Accessibility::browserAreaSaysWhatItShows()
{
    TWebBrowser *browser = Form1->WebBrowser1;
    QAccessibleInterface *iface = accessible(browser);
    // Nothing has been opened yet, so there is nothing to describe.
    QCOMPARE(iface->text(QAccessible::Description), QString());

    QSignalSpy pictures(browser, &TWebBrowser::PictureShown);
    browser->Navigate(PathFromBytes(m_homePath + "/закат.png"));
    QTRY_COMPARE(pictures.count(), 1);
    // The file's name alone, without its path. The area's own name stays as it was, and only the
    // description follows the content.
    QCOMPARE(iface->text(QAccessible::Description), "закат.png");
    QCOMPARE(iface->text(QAccessible::Name), "Просмотр");

    QSignalSpy messages(browser, &TWebBrowser::MessageShown);
    browser->Navigate(PathFromBytes(m_homePath + "/битый.jpg"));
    QTRY_COMPARE(messages.count(), 1);
    // A screen reader must be told the same message that is shown, and the next check makes sure
    // it says which file failed.
    QCOMPARE(iface->text(QAccessible::Description), browser->MessageText());
    QVERIFY(iface->text(QAccessible::Description).contains("битый.jpg"));

    browser->Navigate(QString());
    // Checked without waiting: an empty address must clear the description before Navigate
    // returns.
    QCOMPARE(iface->text(QAccessible::Description), QString());
}

QUILLOM_TEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
