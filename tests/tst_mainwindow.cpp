// The main window with its navigation pane, driven as a user drives it.

#include "Exceptions.h"
#include "FileSystem.h"
#include "FolderWatch.h"
#include "PathText.h"
#include "TLayeredWindow.h"
#include "TPictureView.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Makes the file or empties an existing one, then writes one small PNG whatever the extension
// says. A failed check returns from this helper alone: the running test is marked as failed but
// carries on after the call.
void touch(const QByteArray &path)
{
    // Any of these names may be handed to the browser: give them real picture bytes.
    const QByteArray png = pngBytes();
    // Open by bytes: the name need not be valid text.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The two checks are statements of a void function, which is why the helper returns nothing:
    // QVERIFY and QCOMPARE leave by a bare return.
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, png.constData(), size_t(png.size())), ssize_t(png.size()));
    ::close(fd);
}

// Reads the rows in the order the list shows them, duplicates included, so comparing the result
// also checks sorting and repeated entries.
QStringList entries(const TFileListBox *list)
{
    QStringList names;
    for (int i = 0; i < list->Count(); ++i)
        names.append(list->Item(i));
    return names;
}

// QComboBox sends activated for a user's choice but not for setCurrentIndex, so the helper sends
// it by hand. It goes out even when the index is already the current one.
void chooseFilter(TFilterComboBox *combo, int index)
{
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Works as chooseFilter does. The selector has already moved to index by the time the drive is
// tried, so after a refused drive a test can check that it moved back.
void chooseDrive(TDriveComboBox *combo, int index)
{
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// The texts as shown, root entry first in the directory list. They are display names, not paths:
// compare Directory() where the exact folder matters.
QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Removes a tree by its bytes: Qt's own removal cannot name every file.
void removeTree(const QByteArray &path)
{
    // Whatever cannot be removed stays; the walk goes on.
    ::nftw(
        path.constData(),
        [](const char *p, const struct stat *, int, FTW *) { return ::remove(p), 0; }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// What arrives from the file system shows within a second.
constexpr int kLiveMs = 1000;
} // namespace

// Each test gets a new TForm1 from init() over two folder trees that initTestCase() makes once and
// all tests share. The slots run in the order declared, and that order matters: byteStringNames()
// leaves its folder in the shared tree, so startState(), which lists every subfolder, has to come
// before it. A test that expects error reports must take them from ReportLog itself, because
// cleanup() fails on whatever is left there.
class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void windowSettings();
    void resizeKeepsPaneFixed();
    void layeringRecord();
    void startState();
    void listing_data();
    void listing();
    void twelveFilters();
    void glyphs();
    void mouseSelectionNavigates();
    void keyboardSelectionNavigates();
    void rebuildNeverNavigates();
    void directoryThatCannotBeEntered();
    void drivesRememberTheirDirectory();
    void driveThatCannotBeEntered();
    void byteStringNames();
    void launchedFromVanishedDirectory();
    void liveFileList();
    void copyInProgressShownWhenDone();
    void liveDirectoryList();
    void shownFolderGoesAway_data();
    void shownFolderGoesAway();
    void drivesFollowMounts();
    void stormIsPaced();
    void windows1251Names();
    void listedPageStartsEngine();

private:
    // A folder of the test's own below "C:\", removed after it.
    QByteArray scratch(const QByteArray &name);
    // Folders made by scratch() in the running test; cleanup() removes them and empties the list.
    QList<QByteArray> m_scratch;

    // Serves as drive C in the table that init() sets; m_other serves as drive D.
    QTemporaryDir m_home;
    QTemporaryDir m_other;
    // The canonical paths are kept as bytes, since tests append names to them that are not valid
    // text and compare the result with GetCurrentDir().
    QByteArray m_homePath;
    QByteArray m_otherPath;
};

// Builds the trees that the expected lists further down are written against. A new file here that
// matches a filter changes the results of several tests, such as the seven pictures and three web
// pages that are counted by number.
void tst_MainWindow::initTestCase()
{
    m_homePath = canonical(m_home.path());
    m_otherPath = canonical(m_other.path());
    // The names cover letter case (B.JPG), number order (img2, img10), near misses of a mask
    // (y.tif beside *.tiff), a hidden file and an executable.
    for (const char *name :
         {"a.jpg", "B.JPG", "c.bmp", "d.txt", ".hidden.jpg", "img10.png", "img2.png", "x.tiff",
          "y.tif", "page.html", "page.htm", "site.shtml", "RUN.EXE"})
        touch(m_homePath + '/' + name);
    // A folder with a picture's name: it belongs in the directory list and must stay out of the
    // file list.
    QVERIFY(::mkdir((m_homePath + "/sub.jpg").constData(), 0755) == 0);
    QVERIFY(::mkdir((m_homePath + "/pics").constData(), 0755) == 0);
    touch(m_homePath + "/pics/cat.jpg");
    // A FIFO matches *.jpg by name but is no regular file, so the listing has to leave it out.
    QVERIFY(::mkfifo((m_homePath + "/pipe.jpg").constData(), 0600) == 0);
    // The target is relative to the link's own folder. The link is listed under its own name
    // because it leads to a regular file.
    QVERIFY(::symlink("a.jpg", (m_homePath + "/link.gif").constData()) == 0);
    touch(m_otherPath + "/other.png");
    QVERIFY(::mkdir((m_otherPath + "/deeper").constData(), 0755) == 0);
}

void tst_MainWindow::cleanupTestCase()
{
    // Names that are not UTF-8 are beyond QTemporaryDir.
    removeTree(m_homePath);
    removeTree(m_otherPath);
}

// Runs before each test. The drive table is set anew every time, since a test may have replaced it
// or moved a drive's current folder.
void tst_MainWindow::init()
{
    // Drops whatever was reported earlier, so that cleanup() judges this test alone.
    ReportLog::Take();
    // The fields are the letter, the drive's root, the label shown in brackets and the folder the
    // drive opens in. At the start each drive opens in its root.
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath},
                      {u'D', m_otherPath, QStringLiteral("ДРУГОЙ"), m_otherPath}});
    // Start somewhere else: the pane must move to "C:\" on its own.
    SetCurrentDir("/");
    // Built after the table and the working directory are set, because the form opens its first
    // folder while it is constructed.
    Form1 = new TForm1;
}

// The name has to be one level deep, as mkdir makes no parents. The folder is new and empty on
// return.
QByteArray tst_MainWindow::scratch(const QByteArray &name)
{
    const QByteArray path = m_homePath + '/' + name;
    // A folder left by an aborted test would make mkdir fail with EEXIST.
    removeTree(path);
    // The function returns a value, so QVERIFY with its bare return does not fit here; a missing
    // folder ends the whole run instead.
    if (::mkdir(path.constData(), 0755) != 0)
        qFatal("cannot make %s", path.constData());
    m_scratch.append(path);
    return path;
}

// Runs after each test, also after one that failed or returned early, so tests need not remove
// their scratch folders themselves.
void tst_MainWindow::cleanup()
{
    // The form goes first. While it lives it follows its folder, and would move the pane and the
    // working directory as the scratch folders are removed.
    delete Form1;
    // The exchange leaves m_scratch empty before the removal starts, so the next test does not
    // inherit these paths.
    for (const QByteArray &path : std::exchange(m_scratch, {}))
        removeTree(path);
    // Any report the test did not take fails it here, including one made while the form was being
    // destroyed.
    QCOMPARE(ReportLog::Take(), QStringList());
}

// Checks a form that has not been shown, so these are the values set at construction, before a
// window manager or a layout pass can change them.
void tst_MainWindow::windowSettings()
{
    QCOMPARE(Form1->windowTitle(), "Quillom 1.0");
    // Read as a property of the form, since a hidden window has not been maximized yet.
    QCOMPARE(Form1->property("WindowState").toString(), "wsMaximized");
    QCOMPARE(Form1->pos(), QPoint(192, 114));
    QCOMPARE(Form1->width(), 749);
    QVERIFY(!Form1->windowIcon().isNull());
    QCOMPARE(Form1->font().family(), "MS Sans Serif");
    QCOMPARE(Form1->font().pixelSize(), 11);

    const auto menuActions = Form1->MainMenu1->actions();
    QCOMPARE(menuActions.size(), 1);
    QCOMPARE(menuActions[0], Form1->N1);
    QCOMPARE(Form1->N1->text(), "О...");
    // The single entry of the menu bar is an action of its own and opens no submenu.
    QVERIFY(!Form1->N1->menu());

    // The geometry is relative to Panel1, and fontHeight is in pixels.
    struct Expected
    {
        QWidget *widget;
        QRect geometry;
        int fontHeight;
    };
    // All four share the left edge 8 and width 217, which leaves 233 - 8 - 217 = 8 pixels on the
    // right of the 233-pixel pane. From top to bottom they end at 129, 165, 465 and 500, each
    // above the start of the next.
    const QList<Expected> controls{
        {Form1->DirectoryListBox1, {8, 8, 217, 121}, 13},
        {Form1->DriveComboBox1, {8, 136, 217, 29}, 19},
        {Form1->FileListBox1, {8, 168, 217, 297}, 16},
        {Form1->FilterComboBox1, {8, 472, 217, 28}, 16},
    };
    for (const Expected &c : controls) {
        QCOMPARE(c.widget->parentWidget(), Form1->Panel1);
        QCOMPARE(c.widget->geometry(), c.geometry);
        QCOMPARE(c.widget->font().family(), "Book Antiqua");
        QCOMPARE(c.widget->font().pixelSize(), c.fontHeight);
        QCOMPARE(c.widget->palette().color(QPalette::Base), QColor(Qt::black));
        QCOMPARE(c.widget->palette().color(QPalette::Text), QColor(Qt::white));
    }
    // The drop-down lists look like the closed controls.
    for (QComboBox *combo : {static_cast<QComboBox *>(Form1->DriveComboBox1),
                             static_cast<QComboBox *>(Form1->FilterComboBox1)}) {
        // The drop-down view is a widget of its own with its own palette and font, so the checks
        // on the closed control do not cover it.
        QCOMPARE(combo->view()->palette().color(QPalette::Base), QColor(Qt::black));
        QCOMPARE(combo->view()->palette().color(QPalette::Text), QColor(Qt::white));
        QCOMPARE(combo->view()->font().family(), "Book Antiqua");
    }
    QCOMPARE(Form1->DirectoryListBox1->ItemHeight(), 17);
    QCOMPARE(Form1->FileListBox1->ItemHeight(), 20);
    QVERIFY(Form1->FileListBox1->ShowGlyphs());
    QCOMPARE(Form1->FileListBox1->Mask(),
             "*.jpg; *.bmp; *.gif; *.wmf; *.tiff; *.emf; *.pcx; *.png; *.tga; *.ico");

    // Tab order within the pane: filter, drive, directories, files.
    QList<QWidget *> order;
    // Walks the focus chain from the filter box, skipping widgets that Tab does not stop at and
    // those outside the pane. The chain is a ring, so the walk cannot run off its end; the last
    // step goes past the fourth control and is not recorded.
    QWidget *w = Form1->FilterComboBox1;
    for (int i = 0; i < 4; ++i) {
        order.append(w);
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || w->parentWidget() != Form1->Panel1);
    }
    QCOMPARE(order, (QList<QWidget *>{Form1->FilterComboBox1, Form1->DriveComboBox1,
                                      Form1->DirectoryListBox1, Form1->FileListBox1}));
}

// The pane and its controls keep their size in both directions while the browser area takes up the
// rest of the width.
void tst_MainWindow::resizeKeepsPaneFixed()
{
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    const QRect fileList = Form1->FileListBox1->geometry();
    // One size is wider than the initial 749 pixels and one narrower, so both growing and
    // shrinking are tried.
    for (const QSize size : {QSize(1400, 1000), QSize(700, 560)}) {
        Form1->resize(size);
        // The new size reaches the layout through the event loop, hence the retry. Once the
        // central widget has it, the other sizes can be compared without waiting.
        QTRY_COMPARE(Form1->centralWidget()->width(), size.width());
        QCOMPARE(Form1->Panel1->width(), 233);
        QCOMPARE(Form1->FileListBox1->geometry(), fileList);
        // For a width of 1400 this is 1167, for 700 it is 467.
        QCOMPARE(Form1->WebBrowser1->width(), size.width() - 233);
        QCOMPARE(Form1->StatusBar1->width(), size.width());
        QCOMPARE(Form1->StatusBar1->height(), 19);
    }
}

void tst_MainWindow::layeringRecord()
{
    // The record of calls is shared by the whole process, and earlier tests have added to it, so
    // the test counts from its present size.
    const qsizetype before = LayeredWindowCalls().size();
    // Asking for winId() creates the native window without showing it, which is what sets off the
    // call.
    Form1->winId();
    QCOMPARE(LayeredWindowCalls().size(), before + 1);
    const LayeredWindowCall call = LayeredWindowCalls().last();
    // internalWinId() reads the handle without creating a window, so the comparison cannot itself
    // cause another call.
    QCOMPARE(call.window, Form1->internalWinId());
    QCOMPARE(call.colorKey, 0x80000005u); // the reference, not an RGB value
    QCOMPARE(call.alpha, quint8(255));
    QCOMPARE(call.flags, LWA_COLORKEY);
    auto *layering = Form1->findChild<TLayeredWindow *>();
    QVERIFY(layering && (layering->ExStyle() & WS_EX_LAYERED));

    // A new native window gets the attributes again.
    Form1->setWindowFlags(Form1->windowFlags() | Qt::WindowStaysOnTopHint);
    // The form is still hidden, so the native window is asked for again here instead of waiting
    // for a show.
    Form1->winId();
    // Exactly two in all: one call for each native window, none for the flag change itself.
    QCOMPARE(LayeredWindowCalls().size(), before + 2);
    QCOMPARE(LayeredWindowCalls().last().colorKey, 0x80000005u);
}

void tst_MainWindow::startState()
{
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_homePath));
    QCOMPARE(Form1->FileListBox1->Directory(), PathFromBytes(m_homePath));
    // init() left the process in "/", so this shows that the form moved the working directory and
    // did not just find it there.
    QCOMPARE(GetCurrentDir(), m_homePath);
    QCOMPARE(Form1->DriveComboBox1->currentIndex(), 0);
    QCOMPARE(Form1->DriveComboBox1->Drive(), u'C');
    QCOMPARE(Form1->FilterComboBox1->currentIndex(), 0);
    QCOMPARE(Form1->FilterComboBox1->currentText(), "Все графические файлы ");
    QCOMPARE(Form1->FileListBox1->ItemIndex(), -1);
    QCOMPARE(Form1->FileListBox1->FileName(), QString());
    // Opening the first folder must not navigate: nothing is shown until an entry is selected.
    QVERIFY(Form1->WebBrowser1->LocationURL().isEmpty());
    // The directory list: the drive's root entry, then its subdirectories.
    QStringList dirs;
    for (int i = 0; i < Form1->DirectoryListBox1->count(); ++i)
        dirs.append(Form1->DirectoryListBox1->item(i)->text());
    // The root entry carries the full path, the others their bare names. sub.jpg is here because
    // it is a folder.
    QCOMPARE(dirs, (QStringList{PathFromBytes(m_homePath), "pics", "sub.jpg"}));
    // Row 0 is the root entry, which is also the folder now open.
    QCOMPARE(Form1->DirectoryListBox1->currentRow(), 0);
}

// A row gives either the index of a filter or, with filter at -1, a mask to set directly.
void tst_MainWindow::listing_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("mask"); // set directly when not empty
    QTest::addColumn<QStringList>("expected");
    // Regular non-hidden files only: no directory, FIFO or dot-file, whatever its name.
    QTest::newRow("all pictures") << 0 << QString()
                                  << QStringList{"a.jpg",     "B.JPG",    "c.bmp", "img2.png",
                                                 "img10.png", "link.gif", "x.tiff"};
    QTest::newRow("bmp") << 1 << QString() << QStringList{"c.bmp"};
    QTest::newRow("jpg, any case") << 3 << QString() << QStringList{"a.jpg", "B.JPG"};
    // The mask has to match the name to its end: x.tiff is listed and y.tif is not.
    QTest::newRow("tiff is not tif") << 5 << QString() << QStringList{"x.tiff"};
    QTest::newRow("emf: none") << 6 << QString() << QStringList{};
    QTest::newRow("web pages") << 11 << QString()
                               << QStringList{"page.htm", "page.html", "site.shtml"};
    // a.jpg matches both pieces and is listed once for each, while B.JPG matches the first alone.
    // The result is sorted as a whole: piece by piece it would read a.jpg, B.JPG, a.jpg.
    QTest::newRow("two pieces, listed twice")
        << -1 << "*.jpg; a*" << QStringList{"a.jpg", "a.jpg", "B.JPG"};
}

void tst_MainWindow::listing()
{
    QFETCH(int, filter);
    QFETCH(QString, mask);
    QFETCH(QStringList, expected);
    // Indexes from 0 go through the filter box as a user's choice does, so these rows also test
    // its link to the file list.
    if (filter >= 0)
        chooseFilter(Form1->FilterComboBox1, filter);
    else
        Form1->FileListBox1->SetMask(mask);
    QCOMPARE(entries(Form1->FileListBox1), expected);
    // Filling the list selects nothing, not even its first entry.
    QCOMPARE(Form1->FileListBox1->ItemIndex(), -1);
}

void tst_MainWindow::twelveFilters()
{
    // The order is fixed, because other tests choose by number: 3 for *.jpg and 11 for the web
    // pages. The trailing space in the first text is part of what is shown.
    const QList<std::pair<QString, QString>> expected{
        {"Все графические файлы ",
         "*.jpg; *.bmp; *.gif; *.wmf; *.tiff; *.emf; *.pcx; *.png; *.tga; *.ico"},
        {"*.bmp", "*.bmp"},
        {"*.gif", "*.gif"},
        {"*.jpg", "*.jpg"},
        {"*.wmf", "*.wmf"},
        {"*.tiff", "*.tiff"},
        {"*.emf", "*.emf"},
        {"*.pcx", "*.pcx"},
        {"*.png", "*.png"},
        {"*.tga", "*.tga"},
        {"*.ico", "*.ico"},
        {"Веб-страницы", "*.html; *.htm; *.shtml"},
    };
    TFilterComboBox *combo = Form1->FilterComboBox1;
    // Checked before the loop, which uses the box's own count to index the expected list.
    QCOMPARE(combo->count(), expected.size());
    for (int i = 0; i < combo->count(); ++i) {
        QCOMPARE(combo->itemText(i), expected[i].first);
        chooseFilter(combo, i);
        QCOMPARE(Form1->FileListBox1->Mask(), expected[i].second);
    }
    QVERIFY(!combo->isEditable());
}

void tst_MainWindow::glyphs()
{
    // The pieces are separated here without a space, unlike in the filters, and the mask is in
    // lower case while RUN.EXE and B.JPG are not.
    Form1->FileListBox1->SetMask("*.exe;*.jpg");
    const QAbstractItemModel *model = Form1->FileListBox1->model();
    QCOMPARE(model->rowCount(), 3); // a.jpg, B.JPG, RUN.EXE
    QCOMPARE(model->index(2, 0).data().toString(), "RUN.EXE");
    const QIcon exe = model->index(2, 0).data(Qt::DecorationRole).value<QIcon>();
    const QIcon plain = model->index(0, 0).data(Qt::DecorationRole).value<QIcon>();
    QVERIFY(!exe.isNull() && !plain.isNull());
    // Compared as drawn images, since two different QIcon objects can still hold the same picture.
    QVERIFY(exe.pixmap(16).toImage() != plain.pixmap(16).toImage());
}

void tst_MainWindow::mouseSelectionNavigates()
{
    Form1->show();
    // The list needs its real layout before visualRect() gives a place that can be clicked.
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);
    TFileListBox *list = Form1->FileListBox1;
    // Row 1 of the default listing is B.JPG, after a.jpg.
    const QRect rect = list->visualRect(list->model()->index(1, 0));
    // The click goes to the viewport, as visualRect() is in the viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(navigated.size(), 1);
    const QString expected = PathFromBytes(m_homePath + "/B.JPG");
    QCOMPARE(list->FileName(), expected);
    QCOMPARE(navigated[0][0].toUrl(), UrlFromPath(expected));
    // Clicking the selected entry again is no change of selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(navigated.size(), 1);
}

// Each key that moves the selection navigates once, just as a click does.
void tst_MainWindow::keyboardSelectionNavigates()
{
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);
    TFileListBox *list = Form1->FileListBox1;
    list->setFocus();
    // With seven entries the keys reach a.jpg, B.JPG, then x.tiff at the end, then link.gif one
    // above it: four moves, four navigations.
    QTest::keyClick(list, Qt::Key_Down); // nothing selected: the first entry
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Up);
    QStringList paths;
    // The URL is turned back into bytes before it becomes text, so that escaped characters compare
    // equal to the plain path.
    for (const auto &args : navigated)
        paths.append(PathFromBytes(QByteArray::fromPercentEncoding(args[0].toUrl().toEncoded())));
    const QString base = "file://" + PathFromBytes(m_homePath) + '/';
    QCOMPARE(paths,
             (QStringList{base + "a.jpg", base + "B.JPG", base + "x.tiff", base + "link.gif"}));
    QCOMPARE(list->FileName(), PathFromBytes(m_homePath + "/link.gif"));
}

// Follows a filter change, a folder change and an update of the list: each clears or rebuilds the
// rows, and the count of navigations stays at the one made by the user.
void tst_MainWindow::rebuildNeverNavigates()
{
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);
    TFileListBox *list = Form1->FileListBox1;
    list->setCurrentIndex(list->model()->index(0, 0)); // as a click does
    QCOMPARE(navigated.size(), 1);
    const QUrl shown = Form1->WebBrowser1->LocationURL();

    chooseFilter(Form1->FilterComboBox1, 3);
    QCOMPARE(list->ItemIndex(), -1);
    QCOMPARE(list->FileName(), QString());
    // Entering the folder by double click also moves the file list, which drops its rows for those
    // of pics.
    doubleClick(Form1->DirectoryListBox1, findItem(Form1->DirectoryListBox1, "pics"));
    QCOMPARE(list->Directory(), PathFromBytes(m_homePath + "/pics"));
    QCOMPARE(entries(list), QStringList{"cat.jpg"});
    QCOMPARE(list->ItemIndex(), -1);
    // An update of the same folder must not pass for a selection either.
    list->Update();
    QCOMPARE(navigated.size(), 1);
    QCOMPARE(Form1->WebBrowser1->LocationURL(), shown); // the browser keeps the last file

    // Below the root the path gets one separator.
    list->setCurrentIndex(list->model()->index(0, 0));
    QCOMPARE(list->FileName(), PathFromBytes(m_homePath + "/pics/cat.jpg"));
    QCOMPARE(GetCurrentDir(), m_homePath + "/pics");
}

void tst_MainWindow::directoryThatCannotBeEntered()
{
    QVERIFY(::mkdir((m_homePath + "/doomed").constData(), 0755) == 0);
    // Setting the same folder again reads it anew, so the folder just made is listed without
    // waiting for the watch.
    Form1->DirectoryListBox1->SetDirectory(PathFromBytes(m_homePath));
    QListWidgetItem *doomed = findItem(Form1->DirectoryListBox1, "doomed");
    QVERIFY(doomed);
    // Removed while the list still holds its entry, which the double click below then tries to
    // enter.
    QVERIFY(::rmdir((m_homePath + "/doomed").constData()) == 0);
    // A filter other than the first is chosen, so that a pane reset to its defaults would be
    // noticed.
    chooseFilter(Form1->FilterComboBox1, 3);
    const QStringList listed = entries(Form1->FileListBox1);

    doubleClick(Form1->DirectoryListBox1, doomed);
    // Taking the report also empties the log; left there, it would fail cleanup().
    const QStringList reports = ReportLog::Take();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].contains("doomed"), qPrintable(reports[0]));
    // All four controls and the working directory stay where they were.
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_homePath));
    QCOMPARE(Form1->FileListBox1->Directory(), PathFromBytes(m_homePath));
    QCOMPARE(entries(Form1->FileListBox1), listed);
    QCOMPARE(Form1->DriveComboBox1->currentIndex(), 0);
    QCOMPARE(Form1->FilterComboBox1->currentIndex(), 3);
    QCOMPARE(GetCurrentDir(), m_homePath);

    // Without the right to enter (only meaningful when not root).
    if (::geteuid() != 0) {
        // Mode 0 denies entry to the owner as well. Root is not held back by it, hence the
        // condition.
        QVERIFY(::mkdir((m_homePath + "/locked").constData(), 0) == 0);
        Form1->DirectoryListBox1->SetDirectory(PathFromBytes(m_homePath));
        doubleClick(Form1->DirectoryListBox1, findItem(Form1->DirectoryListBox1, "locked"));
        QCOMPARE(ReportLog::Take().size(), 1);
        QCOMPARE(GetCurrentDir(), m_homePath);
        ::rmdir((m_homePath + "/locked").constData());
    }
}

// Each drive keeps its own current folder, so leaving a drive and coming back returns to that
// folder and not to the root.
void tst_MainWindow::drivesRememberTheirDirectory()
{
    TDriveComboBox *drives = Form1->DriveComboBox1;
    QCOMPARE(drives->count(), 2);
    // The label follows the path in brackets.
    QCOMPARE(drives->itemText(1), PathFromBytes(m_otherPath) + " [ДРУГОЙ]");
    chooseDrive(drives, 1);
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_otherPath));
    QCOMPARE(entries(Form1->FileListBox1), QStringList{"other.png"});
    QCOMPARE(GetCurrentDir(), m_otherPath);
    doubleClick(Form1->DirectoryListBox1, findItem(Form1->DirectoryListBox1, "deeper"));
    QCOMPARE(GetCurrentDir(), m_otherPath + "/deeper");

    chooseDrive(drives, 0);
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_homePath));
    chooseDrive(drives, 1);
    // Drive D was left in deeper, so it opens there, although drive C was shown in between.
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_otherPath + "/deeper"));

    // Entering another drive's directory through the list moves the selector.
    Form1->DirectoryListBox1->SetDirectory("C:\\pics");
    // The selector follows the folder: the pane was on drive D, and the path with the letter C
    // brings index 0 back.
    QCOMPARE(drives->currentIndex(), 0);
    QCOMPARE(GetCurrentDir(), m_homePath + "/pics");
}

void tst_MainWindow::driveThatCannotBeEntered()
{
    // The form from init() was built with another table; this one is made again so that it starts
    // with drive E already listed.
    delete Form1;
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath},
                      {u'E', m_homePath + "/unmounted", {}, m_homePath + "/unmounted"}});
    Form1 = new TForm1;
    chooseDrive(Form1->DriveComboBox1, 1);
    QCOMPARE(ReportLog::Take().size(), 1);
    // chooseDrive() had moved the selector to 1, so 0 here means that the failed change was
    // undone.
    QCOMPARE(Form1->DriveComboBox1->currentIndex(), 0);
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_homePath));
    QCOMPARE(GetCurrentDir(), m_homePath);
}

// File names are bytes, and the way from the disk to the list, back to a path and on to the URL
// must lose none of them.
void tst_MainWindow::byteStringNames()
{
    const QByteArray dir = m_homePath + "/bytes";
    QVERIFY(::mkdir(dir.constData(), 0755) == 0);
    // In turn: a byte that is not valid UTF-8, characters with a meaning in URLs, valid UTF-8, and
    // a name that looks like an escape. The last must not end up as A.jpg.
    const QList<QByteArray> names{"caf\xE9.jpg", "a#%?b c.jpg",
                                  "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.jpg", "%41.jpg"};
    for (const QByteArray &n : names)
        touch(dir + '/' + n);
    Form1->DirectoryListBox1->SetDirectory(PathFromBytes(dir));
    TFileListBox *list = Form1->FileListBox1;
    QCOMPARE(list->Count(), names.size());
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);
    QSet<QByteArray> seen;
    for (int i = 0; i < list->Count(); ++i) {
        list->setCurrentIndex(list->model()->index(i, 0));
        const QByteArray path = PathToBytes(list->FileName());
        struct stat st = {};
        // The path made from the shown text has to lead to a file that exists.
        QVERIFY2(::stat(path.constData(), &st) == 0, path.constData());
        seen.insert(path.mid(dir.size() + 1));
        // The URL handed over names exactly this file.
        const QUrl url = navigated.last()[0].toUrl();
        // Undoing the escapes once must give the exact path. For %41.jpg the URL therefore has to
        // carry %2541.jpg: left unescaped, the name would decode to A.jpg.
        QCOMPARE(QByteArray::fromPercentEncoding(url.toEncoded().mid(int(strlen("file://")))),
                 path);
    }
    // A set of the names reached: if two rows led to the same file, one name would be missing
    // here.
    QCOMPARE(seen, QSet<QByteArray>(names.begin(), names.end()));
}

void tst_MainWindow::launchedFromVanishedDirectory()
{
    delete Form1;
    const QByteArray gone = m_homePath + "/launch";
    QVERIFY(::mkdir(gone.constData(), 0755) == 0);
    // The process stays in the folder after it is removed, so the working directory has no path
    // any more when the form starts.
    SetCurrentDir(gone);
    QVERIFY(::rmdir(gone.constData()) == 0);
    Form1 = new TForm1;
    QVERIFY(!ReportLog::Take().isEmpty()); // reported, not fatal
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_homePath));
    QCOMPARE(GetCurrentDir(), m_homePath);
    // The seven pictures of the default filter, so the pane is filled in spite of the report.
    QCOMPARE(Form1->FileListBox1->Count(), 7);
}

void tst_MainWindow::liveFileList()
{
    const QByteArray dir = scratch("live");
    touch(dir + "/b.jpg");
    touch(dir + "/d.jpg");
    Form1->DirectoryListBox1->SetDirectory(PathFromBytes(dir));
    TFileListBox *list = Form1->FileListBox1;
    // Counts selections by the user. The list may change its rows and move its selection on its
    // own, and none of that may be counted.
    QSignalSpy clicks(list, &TFileListBox::OnClick);
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);
    list->setCurrentIndex(list->model()->index(1, 0)); // d.jpg, as a click does
    QCOMPARE(clicks.size(), 1);
    const QUrl shown = Form1->WebBrowser1->LocationURL();

    // Made by another program: listed in order, the selection stays on d.jpg.
    touch(dir + "/a.jpg");
    touch(dir + "/c.png");
    touch(dir + "/e.txt");
    QTRY_COMPARE_WITH_TIMEOUT(entries(list), (QStringList{"a.jpg", "b.jpg", "c.png", "d.jpg"}),
                              kLiveMs);
    // d.jpg was row 1 and is row 3 now that a.jpg and c.png sort before it. e.txt does not match
    // the filter and is not listed.
    QCOMPARE(list->ItemIndex(), 3);
    QCOMPARE(list->FileName(), PathFromBytes(dir + "/d.jpg"));

    // Renamed: the selection goes along to its new place.
    QVERIFY(::rename((dir + "/d.jpg").constData(), (dir + "/0.jpg").constData()) == 0);
    // Made together with the rename, so the list may meet both in one refresh and still has to
    // tell the renamed file from the removed one.
    QVERIFY(::unlink((dir + "/a.jpg").constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(entries(list), (QStringList{"0.jpg", "b.jpg", "c.png"}), kLiveMs);
    QCOMPARE(list->FileName(), PathFromBytes(dir + "/0.jpg"));

    // Removed: nothing selected, the status line follows, the browser keeps its picture.
    QVERIFY(::unlink((dir + "/0.jpg").constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(entries(list), (QStringList{"b.jpg", "c.png"}), kLiveMs);
    QCOMPARE(list->ItemIndex(), -1);
    QCOMPARE(list->FileName(), QString());
    // The timer's handler is called directly, so the test need not wait for the status line to be
    // due.
    Form1->Timer1Timer(Form1->Timer1);
    QCOMPARE(Form1->StatusBar1->PanelText(1), "Отображается файл ");
    QCOMPARE(Form1->WebBrowser1->LocationURL(), shown);

    // None of it was the user's change.
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(navigated.size(), 1);
    QCOMPARE(GetCurrentDir(), dir);
}

void tst_MainWindow::copyInProgressShownWhenDone()
{
    // Red above, blue below: a picture cut short cannot show the blue.
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 32; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&buffer, "BMP"));

    const QByteArray dir = scratch("copying");
    Form1->DirectoryListBox1->SetDirectory(PathFromBytes(dir));
    TFileListBox *list = Form1->FileListBox1;
    // A copy starts while the viewer shows the folder; it is listed at once.
    const int fd = ::open((dir + "/photo.bmp").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    // The file stays open between the two writes, as it does while a copy is running.
    const qsizetype half = bmp.size() / 2;
    QCOMPARE(::write(fd, bmp.constData(), size_t(half)), ssize_t(half));
    QTRY_COMPARE_WITH_TIMEOUT(entries(list), QStringList{"photo.bmp"}, kLiveMs);

    QSignalSpy clicks(list, &TFileListBox::OnClick);
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);
    QSignalSpy pictures(Form1->WebBrowser1, &TWebBrowser::PictureShown);
    QSignalSpy messages(Form1->WebBrowser1, &TWebBrowser::MessageShown);
    list->setCurrentIndex(list->model()->index(0, 0));
    // Half a file may give a picture or a message; either one shows that the first attempt is over
    // before the rest is written.
    QTRY_COMPARE(pictures.size() + messages.size(), 1); // whatever half a file makes

    QCOMPARE(::write(fd, bmp.constData() + half, size_t(bmp.size() - half)),
             ssize_t(bmp.size() - half));
    ::close(fd);
    QTRY_COMPARE_WITH_TIMEOUT(navigated.size(), 2, kLiveMs + 1000);
    // The second navigation goes to the same file, without a new selection.
    QCOMPARE(navigated[1][0].toUrl(), navigated[0][0].toUrl());
    QTRY_COMPARE(pictures.size() + messages.size(), 2);
    // Two outcomes in all, at least one a picture and no message left: whatever the first attempt
    // gave, the finished file is shown.
    QVERIFY(pictures.size() >= 1 && Form1->WebBrowser1->MessageText().isEmpty());
    const QImage shown = Form1->WebBrowser1->PictureView()->image();
    QVERIFY(!shown.isNull());
    // Looks at a point 15/16 of the way down: for 64 rows that is row 60, well inside the blue
    // half that starts at row 32.
    QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() * 15 / 16)), QColor(Qt::blue));
    QCOMPARE(clicks.size(), 1); // shown anew by the browser area, not by the user's handler
}

void tst_MainWindow::liveDirectoryList()
{
    const QByteArray dir = scratch("tree");
    QVERIFY(::mkdir((dir + "/b").constData(), 0755) == 0);
    Form1->DirectoryListBox1->SetDirectory(PathFromBytes(dir));
    QListWidget *dirs = Form1->DirectoryListBox1;
    const QString here = PathFromBytes(m_homePath);
    // The root entry, the open folder below it, then the open folder's own subfolders.
    QCOMPARE(itemTexts(dirs), (QStringList{here, "tree", "b"}));

    QVERIFY(::mkdir((dir + "/a").constData(), 0755) == 0);
    QVERIFY(::symlink("b", (dir + "/c").constData()) == 0); // a link to a folder is one
    touch(dir + "/file.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(itemTexts(dirs), (QStringList{here, "tree", "a", "b", "c"}), kLiveMs);
    QTRY_COMPARE_WITH_TIMEOUT(entries(Form1->FileListBox1), QStringList{"file.jpg"}, kLiveMs);
    // The user's place in the list stays where it was.
    dirs->setCurrentItem(findItem(dirs, "b"));

    // a moves from before b to after it, and the link c goes, so b changes from row 3 to row 2.
    // The current entry is therefore compared by its text.
    QVERIFY(::rename((dir + "/a").constData(), (dir + "/z").constData()) == 0);
    QVERIFY(::unlink((dir + "/c").constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(itemTexts(dirs), (QStringList{here, "tree", "b", "z"}), kLiveMs);
    QCOMPARE(dirs->currentItem()->text(), "b");
    // Keeping b as the current entry must not enter it.
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(dir));
}

// The pane lands in the nearest folder above that still exists under its old path.
void tst_MainWindow::shownFolderGoesAway_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("landing"); // below the scratch folder, "" for itself
    QTest::newRow("removed") << QByteArray("rmdir gone/inner") << QByteArray("/gone");
    QTest::newRow("folder above removed") << QByteArray("rm -r gone") << QByteArray();
    // The shown folder still exists below moved, but the pane goes by path and does not follow it
    // there.
    QTest::newRow("folder above renamed") << QByteArray("mv gone moved") << QByteArray();
    QTest::newRow("renamed") << QByteArray("mv gone/inner gone/other") << QByteArray("/gone");
}

void tst_MainWindow::shownFolderGoesAway()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, landing);
    const QByteArray base = scratch("vanish");
    QVERIFY(::mkdir((base + "/gone").constData(), 0755) == 0);
    QVERIFY(::mkdir((base + "/gone/inner").constData(), 0755) == 0);
    Form1->DirectoryListBox1->SetDirectory(PathFromBytes(base + "/gone/inner"));
    // The last filter, so that a filter box set back to its first entry would be noticed.
    chooseFilter(Form1->FilterComboBox1, 11);

    // The change comes from another process, and execute() waits for it to end; the exit code 0
    // confirms that the folder really went away.
    QCOMPARE(QProcess::execute("sh", {"-c", "cd '" + QFile::decodeName(base) + "' && " + command}),
             0);
    const QString expected = PathFromBytes(base + landing);
    QTRY_COMPARE_WITH_TIMEOUT(Form1->DirectoryListBox1->Directory(), expected, kLiveMs);
    // All four agree, and no report for any of them (cleanup checks).
    QCOMPARE(Form1->FileListBox1->Directory(), expected);
    QCOMPARE(GetCurrentDir(), base + landing);
    QCOMPARE(Form1->DriveComboBox1->currentIndex(), 0);
    QCOMPARE(Form1->FilterComboBox1->currentIndex(), 11);
    QCOMPARE(Form1->FileListBox1->Mask(), "*.html; *.htm; *.shtml");
    QCOMPARE(Form1->DirectoryListBox1->currentItem()->text(),
             landing.isEmpty() ? "vanish" : "gone");
}

void tst_MainWindow::drivesFollowMounts()
{
    TDriveComboBox *drives = Form1->DriveComboBox1;
    chooseDrive(drives, 1);
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_otherPath));
    // Drive C's current folder is pics and not its root, so the two can be told apart when the
    // pane falls back to it.
    const MappedDrive c{u'C', m_homePath, {}, m_homePath + "/pics"};
    const MappedDrive d{u'D', m_otherPath, QStringLiteral("ДРУГОЙ"), m_otherPath};
    // Drive E lies inside drive D, so the same folder can be reached from both roots.
    const MappedDrive e{u'E', m_otherPath + "/deeper", QStringLiteral("USB"),
                        m_otherPath + "/deeper"};

    // A volume mounted: it joins the list, and the pane stays where it is.
    Drives::SetTable({c, d, e});
    // The selector has the new entries as soon as SetTable() returns; no wait is needed.
    QCOMPARE(drives->count(), 3);
    QCOMPARE(drives->itemText(2), PathFromBytes(m_otherPath + "/deeper") + " [USB]");
    QCOMPARE(drives->Drive(), u'D');
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_otherPath));

    // The shown one unmounted: the pane moves to drive C's current directory.
    Drives::SetTable({c, e});
    QCOMPARE(drives->count(), 2);
    const QString cDir = PathFromBytes(m_homePath + "/pics");
    // Drive E is still there, inside the folder that was shown, but the pane goes to drive C.
    QCOMPARE(Form1->DirectoryListBox1->Directory(), cDir);
    QCOMPARE(Form1->FileListBox1->Directory(), cDir);
    QCOMPARE(drives->Drive(), u'C');
    QCOMPARE(drives->currentIndex(), 0);
    QCOMPARE(GetCurrentDir(), m_homePath + "/pics");
    QCOMPARE(entries(Form1->FileListBox1), QStringList{"cat.jpg"});

    // Another one going leaves the pane alone.
    Drives::SetTable({c});
    QCOMPARE(drives->count(), 1);
    QCOMPARE(Form1->DirectoryListBox1->Directory(), cDir);
}

void tst_MainWindow::stormIsPaced()
{
    const QByteArray dir = scratch("storm");
    Form1->DirectoryListBox1->SetDirectory(PathFromBytes(dir));
    TFileListBox *list = Form1->FileListBox1;
    // Sorts after all the f names, so its row moves from 0 to 3000 and back while it stays
    // selected.
    touch(dir + "/keep.png");
    QTRY_COMPARE_WITH_TIMEOUT(list->Count(), 1, kLiveMs);
    list->setCurrentIndex(list->model()->index(0, 0));
    // Made after the selection, so the right count at the end is 0.
    QSignalSpy clicks(list, &TFileListBox::OnClick);
    // The model is reset once for each refresh, so counting resets counts refreshes.
    QSignalSpy refreshes(list->model(), &QAbstractItemModel::modelReset);
    constexpr int kFiles = 3000;

    // The first round makes the files and the second removes the same ones.
    for (const bool arriving : {true, false}) {
        refreshes.clear();
        QElapsedTimer clock;
        clock.start();
        // Another program at work, from a thread of its own.
        std::thread other([&] {
            for (int i = 0; i < kFiles; ++i) {
                const QByteArray name = dir + "/f" + QByteArray::number(i) + ".jpg";
                if (arriving)
                    ::close(::open(name.constData(), O_WRONLY | O_CREAT, 0644));
                else
                    ::unlink(name.constData());
                // 30 pauses of 5 ms spread the work over at least 150 ms, so the changes do not
                // all arrive in one burst.
                if (i % 100 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        // The wait runs the event loop, so the list refreshes while the other thread is still
        // working. The extra entry is keep.png.
        QTRY_COMPARE_WITH_TIMEOUT(list->Count(), arriving ? kFiles + 1 : 1, 20000);
        other.join();
        QTest::qWait(2 * FolderWatch::IntervalMs); // anything still on its way
        // Taken after the last wait, so it covers every refresh counted. The limit below adds one
        // to the whole intervals, because refreshes an interval apart number one more than the
        // gaps: three of them span two intervals.
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(list->Count(), arriving ? kFiles + 1 : 1);
        // Gathered: never more than one refresh an interval, whatever the storm.
        QVERIFY2(
            refreshes.size() <= elapsed / FolderWatch::IntervalMs + 1,
            qPrintable(QStringLiteral("%1 refreshes in %2 ms").arg(refreshes.size()).arg(elapsed)));
        QCOMPARE(list->FileName(), PathFromBytes(dir + "/keep.png"));
    }
    QCOMPARE(clicks.size(), 0);
}

void tst_MainWindow::windows1251Names()
{
    // As unpacking an old Windows archive leaves them: "папка" and "фото.jpg".
    const QByteArray folder("\xEF\xE0\xEF\xEA\xE0");
    // Neither name is valid UTF-8, so the bytes on disk differ from those of the text shown.
    const QByteArray file("\xF4\xEE\xF2\xEE.jpg");
    const QByteArray dir = scratch("archive");
    QVERIFY(::mkdir((dir + '/' + folder).constData(), 0755) == 0);
    touch(dir + '/' + folder + '/' + file);
    Form1->DirectoryListBox1->SetDirectory(PathFromBytes(dir));
    QListWidget *dirs = Form1->DirectoryListBox1;
    QCOMPARE(itemTexts(dirs).last(), "папка");
    doubleClick(dirs, findItem(dirs, "папка"));
    // The double click went by the shown text, but the folder entered has the original bytes.
    QCOMPARE(GetCurrentDir(), dir + '/' + folder);
    QCOMPARE(dirs->currentItem()->text(), "папка");

    TFileListBox *list = Form1->FileListBox1;
    QCOMPARE(list->model()->index(0, 0).data().toString(), "фото.jpg");
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);
    list->setCurrentIndex(list->model()->index(0, 0));
    // Opened by its exact bytes.
    const QByteArray path = PathToBytes(list->FileName());
    QCOMPARE(path, dir + '/' + folder + '/' + file);
    // The escapes in the URL stand for the bytes on disk, not for the UTF-8 form of the readable
    // name.
    QCOMPARE(QByteArray::fromPercentEncoding(navigated.last()[0].toUrl().toEncoded()),
             "file://" + path);
    QTRY_VERIFY(Form1->WebBrowser1->PictureView()->hasPicture());
    Form1->Timer1Timer(Form1->Timer1);
    // The status line shows the readable name, unlike the path used for opening.
    QCOMPARE(Form1->StatusBar1->PanelText(1),
             "Отображается файл " + PathFromBytes(dir) + "/папка/фото.jpg");

    // One arriving later reads the same way.
    touch(dir + '/' + folder + "/\xEA\xEE\xF2.jpg");
    // The new name sorts first, so the selected photo moves down one row, and the selection has to
    // go with it.
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->index(0, 0).data().toString(), "кот.jpg", kLiveMs);
    QCOMPARE(list->FileName(), PathFromBytes(path)); // still the same file
}

void tst_MainWindow::listedPageStartsEngine()
{
    // Runs last, as it starts the web engine: the form links the file list's
    // listing to the browser area, so the engine starts once pages are listed
    // and not before.
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    // A stretch of running events with pictures alone in the list, so that an engine started
    // without need would show up.
    QTest::qWait(1500);
    QCOMPARE(Form1->WebBrowser1->PageWidget(), nullptr);
    // The last filter lists web pages; choosing it is what brings pages into the list.
    chooseFilter(Form1->FilterComboBox1, Form1->FilterComboBox1->count() - 1);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->FileListBox1->Count() == 3, 5000);
    // The page widget appears once the engine is up, which can take far longer than a refresh of
    // the list.
    QTRY_VERIFY_WITH_TIMEOUT(Form1->WebBrowser1->PageWidget() != nullptr, 15000);
    QCOMPARE(Form1->FileListBox1->ItemIndex(), -1); // nothing was shown for it
}

QUILLOM_TEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
