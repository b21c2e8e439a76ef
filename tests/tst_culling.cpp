// Going through a folder of photos from the main window as a user culls them:
// where the keyboard starts, the trash and back, turning, the slide show, the
// properties panel, a file that goes away while shown, and Ctrl+Q.

#include "DateTime.h"
#include "ExifFixture.h"
#include "FileSystem.h"
#include "PathText.h"
#include "PropertiesPanel.h"
#include "SlideShow.h"
#include "TPictureView.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "Trash.h"
#include "Unit1.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The picture is encoded in memory, so a test can write it under whatever name it likes. Only
// pixel (0, 0) differs from the fill; the default red stands out from the dark fills that init
// uses, and turning looks for that pixel after each turn.
QByteArray pictureBytes(QSize size, QColor colour, QColor corner = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    image.setPixelColor(0, 0, corner); // tells which way up it is shown
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// An empty result stands both for an empty file and for one that cannot be opened. The tests
// compare it with bytes read while the file was in place, so a missing file shows up as a failed
// comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What must survive a trip to the trash and back, or a turn of the view: the modification time to
// the nanosecond and the mode. The access time is left out, since merely reading the file may
// change it.
struct Stamps
{
    timespec modified{};
    mode_t mode = 0;
    bool operator==(const Stamps &o) const
    {
        return modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               mode == o.mode;
    }
};

// A failed stat gives zeroed stamps. They cannot equal those of an existing file, whose st_mode
// carries the bits of its file type and so is not zero.
Stamps stampsOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_mtim, st.st_mode};
}

// Searches depth first: an action's own text is compared before its submenu is entered, and the
// first exact match wins. Gives nullptr when no action has the text.
QAction *actionNamed(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction *inner = actionNamed(action->menu(), text))
                return inner;
    }
    return nullptr;
}

// In the order the list box is expected to show them, so a position here is also an ItemIndex:
// b.png is 1. The init method has one colour per name, so a name added here needs a colour there.
const QStringList kNames{"a.png", "b.png", "c.png"};

} // namespace

// Each test runs between init, which lays out new photos and an empty trash, and cleanup, which
// destroys the window and demands an empty report log. A test first calls startWith to make Form1,
// then waitShown before it looks at the picture, because files are loaded while the event loop
// runs.
class tst_Culling : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keyboardStartsInTheList_data();
    void keyboardStartsInTheList();
    void trashAndBack_data();
    void trashAndBack();
    void blockedRestoreCanBeTriedAgain();
    void noTrashNothingDeleted_data();
    void noTrashNothingDeleted();
    void turning_data();
    void turning();
    void slideShow();
    void slideShowPausesAndStops_data();
    void slideShowPausesAndStops();
    void properties();
    void photoFacts_data();
    void photoFacts();
    void fileGoesAwayWhileShown();
    void ctrlQCloses();

private:
    void startWith(const QString &argument);
    QString path(const QString &name) const { return m_folder + '/' + name; }
    // Goes through Form1, so it may be called only after startWith and before cleanup.
    TPictureView *view() const { return Form1->WebBrowser1->PictureView(); }
    QString shownPath() const;
    void waitShown(const QString &name);
    void pressOn(QWidget *target, QKeySequence keys);
    QMenu *openMenu();

    QTemporaryDir m_home; // "C:", with its own trash
    QString m_folder;     // the photos
    QString m_trash;
};

void tst_Culling::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Built from the same canonical folder that init gives to drive C: and makes current. The
    // tests compare these paths as text with those the viewer reports, so both sides have to spell
    // the folder alike.
    m_folder = PathFromBytes(canonical(m_home.path())) + "/photos";
    m_trash = PathFromBytes(canonical(m_home.path())) + "/data/Trash";
    // The trash of this test's own home: the user's is never touched.
    qputenv("XDG_DATA_HOME", QFile::encodeName(PathFromBytes(canonical(m_home.path())) + "/data"));
    QVERIFY(QDir().mkpath(m_folder));
}

void tst_Culling::init()
{
    // Take also empties the log, so reports left from before are not counted against this test.
    ReportLog::Take();
    Trash::SetLocator({});
    QDir(m_folder).removeRecursively();
    // The trash has to go as well: the tests look for files/b.png by its exact name, and an entry
    // left by an earlier row would satisfy them before anything was deleted.
    QDir(m_trash).removeRecursively();
    QVERIFY(QDir().mkpath(m_folder));
    const QColor colours[] = {Qt::darkBlue, Qt::darkGreen, Qt::darkCyan};
    for (int i = 0; i < kNames.size(); ++i)
        QVERIFY(writeFile(path(kNames[i]), pictureBytes({40, 20}, colours[i])));
    const QByteArray home = canonical(m_home.path());
    Drives::SetTable({{u'C', home, {}, home}});
    // The tests pass relative arguments such as photos/b.png, which are found from this folder.
    SetCurrentDir(home);
}

void tst_Culling::cleanup()
{
    // Form1 is already null while the form's destructor runs, and deleting null is harmless if a
    // test never made the form. It goes before the log is checked, so a report made during
    // destruction fails the test too.
    delete std::exchange(Form1, nullptr);
    Application->SetParams({Application->ParamStr(0)});
    Trash::SetLocator({});
    // A test that expects a report must take it itself; whatever is still here was not expected.
    QCOMPARE(ReportLog::Take(), QStringList());
}

void tst_Culling::startWith(const QString &argument)
{
    QStringList params{Application->ParamStr(0)};
    if (!argument.isEmpty())
        params.append(argument);
    // Set before the form is made, so that the argument is in place whenever the form comes to
    // read it.
    Application->SetParams(params);
    Form1 = new TForm1;
    Form1->resize(900, 600);
    Form1->show();
    // A widget has the focus only in an active window, and both pressOn and the tests that use the
    // focus widget depend on that.
    QVERIFY(QTest::qWaitForWindowActive(Form1));
}

QString tst_Culling::shownPath() const
{
    return Form1->WebBrowser1->LocationURL().toLocalFile();
}

// The browser's address, the view's file and the decoded picture are waited for one after another.
// The first two name the file but do not tell that there is an image to examine, which is what the
// third is for.
void tst_Culling::waitShown(const QString &name)
{
    QTRY_COMPARE(shownPath(), path(name));
    QTRY_COMPARE(view()->filePath(), path(name));
    QTRY_VERIFY(view()->hasPicture());
}

void tst_Culling::pressOn(QWidget *target, QKeySequence keys)
{
    // As the keyboard does: a shortcut first, then the widget with the focus.
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keySequence(target, keys);
}

// The event is delivered synchronously, so this relies on the menu being shown without blocking:
// the handler returns while the popup is still open. Gives nullptr if no menu came up. The caller
// closes the menu.
QMenu *tst_Culling::openMenu()
{
    QWidget *viewport = view()->viewport();
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

void tst_Culling::keyboardStartsInTheList_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("first");  // selected and shown at start; empty: none
    QTest::addColumn<QString>("second"); // after Down
    QTest::newRow("a file") << "photos/b.png"
                            << "b.png"
                            << "c.png";
    QTest::newRow("a folder") << "photos"
                              << "a.png"
                              << "b.png";
    QTest::newRow("a folder, trailing slash") << "photos/"
                                              << "a.png"
                                              << "b.png";
}

void tst_Culling::keyboardStartsInTheList()
{
    QFETCH(QString, argument);
    QFETCH(QString, first);
    QFETCH(QString, second);
    startWith(argument);
    TFileListBox *list = Form1->FileListBox1;
    QTRY_COMPARE(list->Count(), kNames.size());
    // The test has not set the focus itself: the list must have taken it at start.
    QTRY_VERIFY(list->hasFocus());
    QTRY_COMPARE(list->ItemIndex(), int(kNames.indexOf(first)));
    waitShown(first);
    // Remembered because a Down key that landed in the filter's combo box would change the filter,
    // and with it the mask and the files listed. The checks after the key show that only the
    // selection moved.
    const int filter = Form1->FilterComboBox1->currentIndex();
    const QString mask = list->Mask();

    // The key goes where the keyboard is, as a user's does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(list->Item(list->ItemIndex()), second);
    waitShown(second);
    QCOMPARE(Form1->FilterComboBox1->currentIndex(), filter);
    QCOMPARE(list->Mask(), mask);
    QCOMPARE(list->Count(), kNames.size());
}

void tst_Culling::trashAndBack_data()
{
    QTest::addColumn<QString>("from"); // where the user asks
    QTest::newRow("Delete in the list") << "list";
    QTest::newRow("Delete on the picture") << "picture";
    QTest::newRow("the picture's menu") << "menu";
}

void tst_Culling::trashAndBack()
{
    QFETCH(QString, from);
    startWith("photos/b.png");
    TFileListBox *list = Form1->FileListBox1;
    QTRY_COMPARE(list->ItemIndex(), 1);
    waitShown("b.png");
    // A day old, so that a copy made anew would show.
    const timespec past[2] = {{1600000000, 123456789}, {1600000000, 987654321}};
    // The second element is the modification time, so the file gets 1600000000 s and 987654321 ns.
    // The stamps are read back afterwards, which makes the comparison hold at whatever precision
    // the file system keeps.
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path("b.png")).constData(), past, 0), 0);
    const QByteArray bytes = readAll(path("b.png"));
    const Stamps stamps = stampsOf(path("b.png"));

    // Asks for the command in the way the row names. The text and the offered flag matter only to
    // the menu, where an unavailable command must still be listed, but disabled; the other two
    // ways just press the keys.
    const auto trigger = [&](const QString &text, QKeySequence keys, bool offered = true) {
        if (from == "list")
            return pressOn(list, keys);
        if (from == "picture")
            return pressOn(view(), keys);
        QMenu *menu = openMenu();
        QVERIFY(menu);
        QAction *action = actionNamed(menu, text);
        QVERIFY(action);
        QCOMPARE(action->isEnabled(), offered);
        QCOMPARE(action->shortcut(), keys);
        if (offered)
            action->trigger();
        menu->close();
    };
    trigger("Удалить в корзину", QKeySequence(Qt::Key_Delete));
    QTRY_VERIFY(!QFile::exists(path("b.png")));
    // Into the trash, its info written beside it; the next file at once.
    QCOMPARE(readAll(m_trash + "/files/b.png"), bytes);
    // The path is compared as raw bytes, which assumes that the temporary folder's name has
    // nothing the trash format would escape.
    const QByteArray info = readAll(m_trash + "/info/b.png.trashinfo");
    QVERIFY2(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(path("b.png")) +
                             "\nDeletionDate="),
             info.constData());
    QTRY_COMPARE(list->Count(), 2);
    // With b.png gone from a, b, c, the selection passes to the file that followed it, not back to
    // a.png.
    QCOMPARE(list->Item(list->ItemIndex()), "c.png");
    waitShown("c.png");

    trigger("Вернуть из корзины", QKeySequence(Qt::CTRL | Qt::Key_Z));
    QTRY_VERIFY(QFile::exists(path("b.png")));
    QCOMPARE(readAll(path("b.png")), bytes);
    QVERIFY(stampsOf(path("b.png")) == stamps);
    QVERIFY(!QFile::exists(m_trash + "/files/b.png"));
    QVERIFY(!QFile::exists(m_trash + "/info/b.png.trashinfo"));
    QTRY_COMPARE(list->Count(), 3);
    // Back in its old place between a.png and c.png, and selected again.
    QTRY_COMPARE(list->ItemIndex(), 1);
    waitShown("b.png");

    // Nothing more to put back: the command says nothing and does nothing.
    trigger("Вернуть из корзины", QKeySequence(Qt::CTRL | Qt::Key_Z), false);
    // That the command said nothing is checked by cleanup, which finds the report log empty.
    QCOMPARE(list->Count(), 3);
}

void tst_Culling::blockedRestoreCanBeTriedAgain()
{
    startWith("photos/b.png");
    TFileListBox *list = Form1->FileListBox1;
    QTRY_COMPARE(list->ItemIndex(), 1);
    waitShown("b.png");
    const QByteArray bytes = readAll(path("b.png"));
    pressOn(list, QKeySequence(Qt::Key_Delete));
    QTRY_VERIFY(QFile::exists(m_trash + "/files/b.png"));
    // Another file took its name meanwhile: neither is lost, and Ctrl+Z
    // works once the name is free again.
    QVERIFY(writeFile(path("b.png"), "a newer file"));
    pressOn(list, QKeySequence(Qt::CTRL | Qt::Key_Z));
    QTRY_VERIFY(!ReportLog::Messages().isEmpty());
    // One failed restore makes one report. Taking it also clears the log, which cleanup requires.
    QCOMPARE(ReportLog::Take().size(), 1);
    QCOMPARE(readAll(path("b.png")), QByteArray("a newer file"));
    QCOMPARE(readAll(m_trash + "/files/b.png"), bytes);
    QVERIFY(QFile::remove(path("b.png")));
    pressOn(list, QKeySequence(Qt::CTRL | Qt::Key_Z));
    // This works only if the failed attempt kept both the file in the trash and the memory of
    // where it belongs.
    QTRY_COMPARE(readAll(path("b.png")), bytes);
    QVERIFY(!QFile::exists(m_trash + "/files/b.png"));
}

void tst_Culling::noTrashNothingDeleted_data()
{
    QTest::addColumn<QString>("topTrash"); // what the device's top folder holds
    QTest::addColumn<bool>("trashed");
    QTest::newRow("nothing can be made there") << "file" << false;
    QTest::newRow("a shared .Trash that is not sticky") << "not sticky" << false;
    QTest::newRow("a shared sticky .Trash") << "sticky" << true;
}

// The locator is replaced so that the photos seem to lie on a device of their own, whose top
// folder is a temporary one. The home trash is then on another device, and the row decides what
// the top folder offers instead.
void tst_Culling::noTrashNothingDeleted()
{
    QFETCH(QString, topTrash);
    QFETCH(bool, trashed);
    // The photos' folder stands for another device, its top folder beside it.
    QTemporaryDir top;
    const QByteArray topPath = canonical(top.path());
    const QByteArray uid = QByteArray::number(::getuid());
    if (topTrash == "file") {
        // Root may write anywhere: a file where the folder would go stops it.
        QVERIFY(writeFile(topPath + "/.Trash-" + uid, "not a folder"));
    } else {
        const QByteArray shared = topPath + "/.Trash";
        QVERIFY(::mkdir(shared.constData(), 0777) == 0);
        // The mode given to mkdir is cut by the umask, 0777 becoming 0755 under 022, so chmod sets
        // the exact bits. The leading 1 in 01777 is the sticky bit, the only difference between
        // the two rows.
        QVERIFY(::chmod(shared.constData(), topTrash == "sticky" ? 01777 : 0777) == 0);
        // Blocks the user's own folder here too, so the outcome depends on .Trash alone.
        QVERIFY(writeFile(topPath + "/.Trash-" + uid, "not a folder"));
    }
    const QByteArray photos = QFile::encodeName(m_folder);
    Trash::Locator locator = Trash::SystemLocator();
    const auto device = locator.device;
    // If the real number is 5, a file under photos gets 6, while the home trash and the photos
    // folder itself keep 5. A negative answer passes through unchanged. The captures are copies
    // because the locator stays installed until cleanup, after this function's locals are gone.
    locator.device = [device, photos](const QByteArray &p) {
        const qint64 real = device(p);
        return real >= 0 && p.startsWith(photos + '/') ? real + 1 : real;
    };
    locator.topDirectory = [topPath](const QByteArray &) { return topPath; };
    Trash::SetLocator(locator);

    startWith("photos/b.png");
    TFileListBox *list = Form1->FileListBox1;
    QTRY_COMPARE(list->ItemIndex(), 1);
    waitShown("b.png");
    const QByteArray bytes = readAll(path("b.png"));
    pressOn(view(), QKeySequence(Qt::Key_Delete));
    if (trashed) {
        QTRY_VERIFY(!QFile::exists(path("b.png")));
        const QString trash = PathFromBytes(topPath) + "/.Trash/" + uid;
        QCOMPARE(readAll(trash + "/files/b.png"), bytes);
        // Where it was, from the device's top: the disk may be mounted elsewhere.
        QVERIFY(readAll(trash + "/info/b.png.trashinfo").contains("\nPath=photos%2Fb.png\n") ||
                readAll(trash + "/info/b.png.trashinfo").contains("\nPath=/"));
        QTRY_COMPARE(list->Item(list->ItemIndex()), "c.png");
        // The rest is for the rows where no trash can be used.
        return;
    }
    QTRY_VERIFY(!ReportLog::Messages().isEmpty());
    QCOMPARE(readAll(path("b.png")), bytes);
    const QStringList reports = ReportLog::Take();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].contains("нет корзины"), qPrintable(reports[0]));
    QVERIFY2(reports[0].contains("b.png"), qPrintable(reports[0]));
    QCOMPARE(list->Count(), 3);
    QCOMPARE(list->Item(list->ItemIndex()), "b.png");
    QCOMPARE(view()->filePath(), path("b.png"));
    // Nor did it fall back to the home trash, which is on the other device.
    QVERIFY(!QFile::exists(m_trash + "/files/b.png"));
}

void tst_Culling::turning_data()
{
    QTest::addColumn<bool>("menu");
    QTest::newRow("keys") << false;
    QTest::newRow("menu") << true;
}

void tst_Culling::turning()
{
    QFETCH(bool, menu);
    startWith("photos/b.png");
    waitShown("b.png");
    const QByteArray bytes = readAll(path("b.png"));
    const Stamps stamps = stampsOf(path("b.png"));
    const auto turn = [&](bool right) {
        if (!menu)
            return pressOn(view(), QKeySequence(Qt::CTRL | (right ? Qt::Key_R : Qt::Key_L)));
        QMenu *opened = openMenu();
        QVERIFY(opened);
        actionNamed(opened,
                    right ? "Повернуть по часовой стрелке" : "Повернуть против часовой стрелки")
            ->trigger();
        opened->close();
    };
    // The red corner pixel tells where the picture's top left went.
    QCOMPARE(view()->image().size(), QSize(40, 20));
    turn(true);
    QCOMPARE(view()->turn(), 1);
    QCOMPARE(view()->image().size(), QSize(20, 40));
    // Clockwise, (x, y) in a picture of height 20 goes to (19 - y, x), so the corner (0, 0) lands
    // at (19, 0), the top right of the 20 by 40 image.
    QCOMPARE(view()->image().pixelColor(19, 0), QColor(Qt::red));
    QVERIFY(view()->isFitted());
    turn(false);
    turn(false);
    // Quarter turns are counted clockwise and wrap round: 1, then 0, then 3. At 3 the corner (0,
    // 0) of the 40 wide picture is at (0, 39), the bottom left.
    QCOMPARE(view()->turn(), 3);
    QCOMPARE(view()->image().pixelColor(0, 39), QColor(Qt::red));
    // The view turns; the file stays as it was.
    QCOMPARE(readAll(path("b.png")), bytes);
    QVERIFY(stampsOf(path("b.png")) == stamps);

    // Kept while the file is shown; another file comes the right way up.
    Form1->FileListBox1->setFocus();
    QTest::keyClick(Form1->FileListBox1, Qt::Key_Down);
    waitShown("c.png");
    QCOMPARE(view()->turn(), 0);
    QCOMPARE(view()->image().size(), QSize(40, 20));
    QCOMPARE(view()->image().pixelColor(0, 0), QColor(Qt::red));
}

void tst_Culling::slideShow()
{
    startWith("photos/a.png");
    waitShown("a.png");
    QMenu *menu = openMenu();
    QVERIFY(menu);
    QAction *every2 = actionNamed(menu, "Каждые 2 с");
    QVERIFY(every2);
    QVERIFY(actionNamed(menu, "Каждые 4 с")->isChecked()); // by default
    every2->trigger();
    menu->close();
    menu = openMenu();
    // The menu is closed and opened again so that this reads the setting as kept, not just the
    // action that was clicked.
    QVERIFY(actionNamed(menu, "Каждые 2 с")->isChecked());
    actionNamed(menu, "Показ слайдов")->trigger();
    menu->close();
    QTRY_VERIFY(Form1->WebBrowser1->IsFullScreen());
    QVERIFY(view()->slideShow()->isRunning());
    QElapsedTimer clock;
    clock.start();
    // Each in turn, in the list's order, its time on screen.
    QTRY_COMPARE_WITH_TIMEOUT(shownPath(), path("b.png"), 4000);
    // The clock starts only after the show is seen running, so part of the first 2 s may have
    // passed already; 1500 ms leaves room for that.
    QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(Form1->FileListBox1->Item(Form1->FileListBox1->ItemIndex()), "b.png");
    QTRY_COMPARE_WITH_TIMEOUT(shownPath(), path("c.png"), 4000);
    // Past the last one the show ends, back in the window.
    QTRY_VERIFY_WITH_TIMEOUT(!view()->slideShow()->isRunning(), 4000);
    QTRY_VERIFY(!Form1->WebBrowser1->IsFullScreen());
    // It stops on the last file and does not go round to a.png.
    QCOMPARE(shownPath(), path("c.png"));
}

void tst_Culling::slideShowPausesAndStops_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("click");
    QTest::newRow("a key") << int(Qt::Key_A) << false;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    QTest::newRow("a click") << 0 << true;
}

void tst_Culling::slideShowPausesAndStops()
{
    QFETCH(int, key);
    QFETCH(bool, click);
    startWith("photos/a.png");
    waitShown("a.png");
    // With 1 s for a picture, each wait of 1500 ms below is longer than a turn: a show that had
    // not paused or ended would have moved on by then.
    view()->slideShow()->setSeconds(1);
    view()->startSlideShow();
    QTRY_VERIFY(Form1->WebBrowser1->IsFullScreen());
    QTRY_VERIFY(view()->hasFocus());
    // Space holds the show where it is.
    QTest::keyClick(view(), Qt::Key_Space);
    QVERIFY(view()->slideShow()->isPaused());
    QTest::qWait(1500);
    QCOMPARE(shownPath(), path("a.png"));
    QTest::keyClick(view(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(shownPath(), path("b.png"), 3000);
    // Any other key, or a click, ends it and does nothing else.
    if (click)
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    else
        QTest::keyClick(view(), Qt::Key(key));
    QTRY_VERIFY(!view()->slideShow()->isRunning());
    QTRY_VERIFY(!Form1->WebBrowser1->IsFullScreen());
    QTest::qWait(1500);
    // Still b.png: the key or click that ended the show did not change the file, and no timer went
    // on behind it.
    QCOMPARE(shownPath(), path("b.png"));
}

void tst_Culling::properties()
{
    startWith("photos/b.png");
    waitShown("b.png");
    pressOn(view(), QKeySequence(Qt::ALT | Qt::Key_Return));
    QVERIFY(view()->isPropertiesShown());
    PropertiesPanel *panel = view()->propertiesPanel();
    // Formatted in Russian whatever the locale of the test run, to match the panel's digit
    // grouping.
    const QString size = QLocale(QLocale::Russian).toString(QFileInfo(path("b.png")).size());
    QTRY_VERIFY2(panel->text().contains("Размер: " + size + " байт"), qPrintable(panel->text()));
    const QString text = panel->text();
    for (const QString &line :
         QStringList{"Имя: b.png", "Папка: " + m_folder, "Тип: PNG",
                     QStringLiteral("Размеры: 40 × 20 точек"), QStringLiteral("Изменён: ")})
        QVERIFY2(text.contains(line), qPrintable(text));
    // Beside the picture, inside the area; the picture keeps the keyboard.
    QVERIFY(view()->rect().contains(panel->geometry()));
    // The keys that follow go to the view, so opening the panel must not take the focus from it.
    QVERIFY(view()->hasFocus());
    // It follows the file shown.
    QTest::keyClick(view(), Qt::Key_Right);
    waitShown("c.png");
    QTRY_VERIFY2(panel->text().contains("Имя: c.png"), qPrintable(panel->text()));
    // I and Esc close it too.
    QTest::keyClick(view(), Qt::Key_I);
    QVERIFY(!view()->isPropertiesShown());
    QTest::keyClick(view(), Qt::Key_I);
    QVERIFY(view()->isPropertiesShown());
    QTest::keyClick(view(), Qt::Key_Escape);
    QVERIFY(!view()->isPropertiesShown());
}

void tst_Culling::photoFacts_data()
{
    QTest::addColumn<QByteArray>("exif");
    // Each is looked for as a part of the panel's text, so a label without its value, such as the
    // size in the second row, is enough.
    QTest::addColumn<QStringList>("lines"); // the panel shows them all
    QTest::newRow("a camera's photo")
        << ExifPhotoBlock()
        << QStringList{QStringLiteral("Камера: Зенит ET-2000"),
                       QStringLiteral("Объектив: Гелиос-44M 58mm f/2"),
                       "Снят: " + DateTimeToStr(QDateTime(QDate(2023, 7, 14), QTime(18, 30, 5))),
                       QStringLiteral("Выдержка: 1/250 с"),
                       QStringLiteral("Диафрагма: f/5,6"),
                       QStringLiteral("ISO: 400"),
                       QStringLiteral("Фокусное расстояние: 58 мм"),
                       QStringLiteral("Место съёмки: 55,75° с. ш., 37,62° в. д."),
                       QStringLiteral("Размеры: 32 × 48 точек"),
                       QStringLiteral("Тип: JPEG")};
    // A directory whose next one is itself: the worker's reading ends, the
    // panel says what the file system says and the viewer goes on.
    ExifWriter looping;
    const quint32 first = looping.directory({ExifEntry::ascii(0x010F, "Петля")});
    looping.setFirst(first);
    // A directory is a 2-byte count, its 12-byte entries and then the offset of the next
    // directory. With one entry that offset lies at first + 14; if first were 8, the value 8 would
    // be written at 22, leading back to the start.
    looping.put32(first + 2 + 12, first);
    QTest::newRow("looping directories")
        << looping.bytes()
        << QStringList{QStringLiteral("Имя: photo.jpg"), QStringLiteral("Размер: ")};
}

void tst_Culling::photoFacts()
{
    QFETCH(QByteArray, exif);
    QFETCH(QStringList, lines);
    // Written before the window is made, so the photo is in the folder when the list is first
    // read.
    QVERIFY(writeFile(path("photo.jpg"), JpegWithExif(exif)));
    startWith("photos/photo.jpg");
    waitShown("photo.jpg");
    pressOn(view(), QKeySequence(Qt::Key_I));
    PropertiesPanel *panel = view()->propertiesPanel();
    QVERIFY(panel && panel->isVisible());
    // Read in the worker: the panel fills in once its answer comes.
    QTRY_VERIFY2(!panel->text().contains(QStringLiteral("читаются")), qPrintable(panel->text()));
    for (const QString &line : lines)
        QVERIFY2(panel->text().contains(line), qPrintable(panel->text()));
    // The place opens in the desktop's map: a link made of the numbers only.
    QCOMPARE(PropertiesPanel::mapUrl({55.75, 37.62}).host(),
             QStringLiteral("www.openstreetmap.org"));
    // Holds for the looping block too: metadata that cannot be followed does not cost the picture.
    QVERIFY(view()->hasPicture());
}

void tst_Culling::fileGoesAwayWhileShown()
{
    startWith("photos/b.png");
    waitShown("b.png");
    // The label may not exist before it is first needed, so null is accepted here and it is looked
    // up again once the line is shown.
    auto *note = view()->findChild<QLabel *>(QStringLiteral("fileGone"));
    QVERIFY(!note || note->isHidden());
    // Moved away by another program: the list follows, the picture stays.
    QVERIFY(QFile::rename(path("b.png"), PathFromBytes(canonical(m_home.path())) + "/b.png"));
    QTRY_COMPARE(Form1->FileListBox1->Count(), 2);
    QTRY_VERIFY(view()->isFileGoneShown());
    note = view()->findChild<QLabel *>(QStringLiteral("fileGone"));
    QCOMPARE(note->text(), "Файл удалён или перемещён");
    QVERIFY(view()->hasPicture());
    QCOMPARE(Form1->WebBrowser1->currentWidget(), view());
    // The next file has no such line.
    Form1->FileListBox1->setFocus();
    QTest::keyClick(Form1->FileListBox1, Qt::Key_Down);
    // The expected name is read from the list, since which of the two remaining files Down reaches
    // depends on where the selection went when b.png left.
    waitShown(Form1->FileListBox1->Item(Form1->FileListBox1->ItemIndex()));
    QVERIFY(!view()->isFileGoneShown());
}

void tst_Culling::ctrlQCloses()
{
    startWith("photos/b.png");
    waitShown("b.png");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    // Closing is seen as the window being hidden; the form object itself is deleted in cleanup.
    QTRY_VERIFY(!Form1->isVisible());
}

QUILLOM_TEST_MAIN(tst_Culling)
#include "tst_culling.moc"
