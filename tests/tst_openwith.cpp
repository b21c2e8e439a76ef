// The viewer as the desktop meets it: started with a file or a folder, Qt's
// own texts in Russian, and names too long for the lists shown whole on hover.

#include "CommandLine.h"
#include "FileSystem.h"
#include "PathText.h"
#include "PictureNavigator.h"
#include "TPictureView.h"
#include "TStatusBar.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLongName =
    QStringLiteral("очень длинное имя файла, которое в список никак не помещается.png");
const QString kLongFolder = QStringLiteral("папка с очень длинным именем, которое не помещается");

// Hovers over row of a list and answers the tooltip shown, or a null string.
QString tooltipAt(QAbstractItemView *view, int row)
{
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    const QPoint pos = rect.center();
    QHelpEvent event(QEvent::ToolTip, pos, view->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

class tst_OpenWith : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openWith_data();
    void openWith();
    void noArgumentStartsAtDriveC();
    void argumentsForQt_data();
    void argumentsForQt();
    void qtTextsInRussian();
    void tooltipsOnCutNames();
    void aboutWindowMadeAfterFirstPaint();
    void walkBeyondTheFilter();

private:
    void startWith(const QString &argument);

    QTemporaryDir m_home;
    QTemporaryDir m_other;
    QByteArray m_homePath;
    QByteArray m_otherPath;
};

void tst_OpenWith::initTestCase()
{
    QVERIFY(m_home.isValid() && m_other.isValid());
    m_homePath = canonical(m_home.path());
    m_otherPath = canonical(m_other.path());
    const QString home = PathFromBytes(m_homePath);
    for (const QString &name :
         {QStringLiteral("pics/a.png"), QStringLiteral("pics/photo.png"),
          QStringLiteral("pics/page.html"), QStringLiteral("pics/notes.xyz"),
          QStringLiteral("pics/locked.png"), QStringLiteral("Фото с отпуска/кот на диване.png"),
          QStringLiteral("long/") + kLongName, QStringLiteral("long/b.png")}) {
        QVERIFY(QDir().mkpath(QFileInfo(home + '/' + name).path()));
        QVERIFY(writeFile(home + '/' + name, pngBytes(QSize(8, 8), Qt::blue)));
    }
    QVERIFY(QDir().mkpath(home + "/long/" + kLongFolder));
    QVERIFY(QDir().mkpath(home + "/long/sub"));
    QVERIFY(::chmod((m_homePath + "/pics/locked.png").constData(), 0) == 0);
    {
        // A name that is not UTF-8, which QFile cannot make.
        const QByteArray png = pngBytes(QSize(8, 8), Qt::blue);
        const int fd = ::open((m_homePath + "/pics/caf\xE9.png").constData(),
                              O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, png.constData(), size_t(png.size())), ssize_t(png.size()));
        ::close(fd);
    }
    QVERIFY(writeFile(PathFromBytes(m_otherPath) + "/other.png", pngBytes(QSize(8, 8), Qt::blue)));
}

void tst_OpenWith::init()
{
    ReportLog::Take();
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath},
                      {u'D', m_otherPath, QStringLiteral("ДРУГОЙ"), m_otherPath}});
    // Relative arguments are taken from where the program was started.
    SetCurrentDir(m_homePath);
}

void tst_OpenWith::cleanup()
{
    delete std::exchange(Form1, nullptr);
    Application->SetParams({Application->ParamStr(0)});
    QCOMPARE(ReportLog::Take(), QStringList());
}

void tst_OpenWith::startWith(const QString &argument)
{
    QStringList params{Application->ParamStr(0)};
    if (!argument.isNull())
        params.append(argument);
    Application->SetParams(params);
    Form1 = new TForm1;
}

void tst_OpenWith::openWith_data()
{
    QTest::addColumn<QString>("argument"); // under "C:\" unless absolute
    QTest::addColumn<QString>("folder");   // the pane's, under the drive's root
    QTest::addColumn<int>("drive");
    QTest::addColumn<QString>("filter");   // the filter's description
    QTest::addColumn<QString>("selected"); // the name selected in the list, if any
    QTest::addColumn<QString>("shown");    // what the area was sent to, if anything
    QTest::addColumn<bool>("message");     // a message in the area in its place
    QTest::addColumn<QString>("report");   // what a report says instead, if anything

    const QString all = QStringLiteral("Все графические файлы ");
    QTest::newRow("picture") << "pics/photo.png"
                             << "pics" << 0 << all << "photo.png"
                             << "pics/photo.png" << false << QString();
    QTest::newRow("page") << "pics/page.html"
                          << "pics" << 0 << "Веб-страницы"
                          << "page.html"
                          << "pics/page.html" << false << QString();
    // Shown all the same (it holds a picture); the filter stays.
    QTest::newRow("no filter lists it") << "pics/notes.xyz"
                                        << "pics" << 0 << all << ""
                                        << "pics/notes.xyz" << false << QString();
    QTest::newRow("missing") << "pics/gone.png"
                             << "pics" << 0 << all << ""
                             << "pics/gone.png" << true << QString();
    QTest::newRow("unreadable") << "pics/locked.png"
                                << "pics" << 0 << all << "locked.png"
                                << "pics/locked.png" << true << QString();
    QTest::newRow("cyrillic and blanks")
        << "Фото с отпуска/кот на диване.png"
        << "Фото с отпуска" << 0 << all << "кот на диване.png"
        << "Фото с отпуска/кот на диване.png" << false << QString();
    // Its first file selected and shown, as a viewer opened on a folder does.
    QTest::newRow("folder") << "pics"
                            << "pics" << 0 << all << "a.png"
                            << "pics/a.png" << false << QString();
    QTest::newRow("folder, trailing slash") << "pics/"
                                            << "pics" << 0 << all << "a.png"
                                            << "pics/a.png" << false << QString();
    QTest::newRow("other drive") << "D:\\other.png"
                                 << "" << 1 << all << "other.png"
                                 << "other.png" << false << QString();
    QTest::newRow("missing folder") << "nowhere/x.png"
                                    << "" << 0 << all << ""
                                    << "nowhere/x.png" << true << QString();
    // Addresses, as file managers hand them over: the exact bytes of the name.
    QTest::newRow("file address, blanks and Cyrillic")
        << "file://" + QString::fromLatin1(QUrl::toPercentEncoding(
                           PathFromBytes(m_homePath) + "/Фото с отпуска/кот на диване.png", "/"))
        << "Фото с отпуска" << 0 << all << "кот на диване.png"
        << "Фото с отпуска/кот на диване.png" << false << QString();
    QTest::newRow("file address, localhost, not UTF-8")
        << "file://localhost" + PathFromBytes(m_homePath) + "/pics/caf%E9.png"
        << "pics" << 0 << all << PathFromBytes("caf\xE9.png") << PathFromBytes("pics/caf\xE9.png")
        << false << QString();
    QTest::newRow("file address of another computer")
        << "file://server/pics/a.png"
        << "" << 0 << all << ""
        << "" << false << "только файлы этого компьютера";
    QTest::newRow("web address") << "https://example.com/a.png"
                                 << "" << 0 << all << ""
                                 << "" << false << "только файлы этого компьютера";
    QTest::newRow("drive this machine lacks") << "Q:\\a.png"
                                              << "" << 0 << all << ""
                                              << "" << false << "Диск Q: не найден";
}

void tst_OpenWith::openWith()
{
    QFETCH(QString, argument);
    QFETCH(QString, folder);
    QFETCH(int, drive);
    QFETCH(QString, filter);
    QFETCH(QString, selected);
    QFETCH(QString, shown);
    QFETCH(bool, message);
    QFETCH(QString, report);
    if (QTest::currentDataTag() == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads a file whatever its mode");

    const QString root = PathFromBytes(drive == 0 ? m_homePath : m_otherPath);
    const QString expectedFolder = folder.isEmpty() ? root : root + '/' + folder;
    startWith(argument);
    Form1->show();

    TFileListBox *list = Form1->FileListBox1;
    QTRY_COMPARE(Form1->DirectoryListBox1->Directory(), expectedFolder);
    QCOMPARE(list->Directory(), expectedFolder);
    QCOMPARE(Form1->DriveComboBox1->currentIndex(), drive);
    QCOMPARE(Form1->FilterComboBox1->currentText(), filter);
    QCOMPARE(list->Mask(), Form1->FilterComboBox1->Mask());
    TWebBrowser *browser = Form1->WebBrowser1;
    const QUrl url = shown.isEmpty() ? QUrl() : UrlFromPath(root + '/' + shown);
    QTRY_COMPARE(browser->LocationURL(), url);
    if (selected.isEmpty()) {
        QCOMPARE(list->ItemIndex(), -1);
    } else {
        QCOMPARE(list->Item(list->ItemIndex()), selected);
        // Shown as a click shows it: the status line names it too, as read.
        Form1->Timer1Timer(nullptr);
        QCOMPARE(Form1->StatusBar1->PanelText(1),
                 "Отображается файл " + PathForDisplay(JoinPath(expectedFolder, selected)));
    }
    const QStringList reports = ReportLog::Take();
    if (report.isEmpty()) {
        QCOMPARE(reports, QStringList());
    } else {
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(report), qPrintable(reports[0]));
    }
    if (message) {
        QTRY_VERIFY(!browser->MessageText().isEmpty());
        // It names the file asked for, whatever the list shows.
        QVERIFY2(browser->MessageText().contains(QFileInfo(argument).fileName()),
                 qPrintable(browser->MessageText()));
    } else if (shown.endsWith(QLatin1String(".png")) || shown.endsWith(QLatin1String(".xyz"))) {
        QTRY_COMPARE(browser->currentWidget(), browser->PictureView());
    }
}

void tst_OpenWith::noArgumentStartsAtDriveC()
{
    SetCurrentDir(m_homePath + "/pics");
    startWith(QString());
    QTRY_COMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_homePath));
    QCOMPARE(Form1->FileListBox1->ItemIndex(), -1);
    QCOMPARE(Form1->FilterComboBox1->currentIndex(), 0);
    QVERIFY(Form1->WebBrowser1->LocationURL().isEmpty());
}

void tst_OpenWith::argumentsForQt_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("files");   // in the working directory
    QTest::addColumn<QStringList>("forQt");   // what Qt is given to read
    QTest::addColumn<QStringList>("qtTakes"); // what Qt takes of it as its own
    QTest::addColumn<QStringList>("program"); // what the program is left

    const QStringList none;
    QTest::newRow("file named -platform") << QStringList{"-platform"} << QStringList{"-platform"}
                                          << none << none << QStringList{"-platform"};
    QTest::newRow("file named -style=x") << QStringList{"-style=x"} << QStringList{"-style=x"}
                                         << none << none << QStringList{"-style=x"};
    QTest::newRow("file named --, after --")
        << QStringList{"--", "--"} << QStringList{"--"} << none << none << QStringList{"--"};
    QTest::newRow("an option after --") << QStringList{"--", "-platform", "x"} << none << none
                                        << none << QStringList{"-platform", "x"};
    QTest::newRow("Qt's option, then a file")
        << QStringList{"-style", "fusion", "a.png"} << QStringList{"a.png"}
        << QStringList{"-style", "fusion"} << QStringList{"-style", "fusion"}
        << QStringList{"a.png"};
    QTest::newRow("a file where Qt's option wants its value")
        << QStringList{"-style", "a.png"} << QStringList{"a.png"} << QStringList{"-style"}
        << QStringList{"-style"} << QStringList{"a.png"};
    // Not there: Qt may read it, and leaves it to the program, which says so.
    QTest::newRow("missing file") << QStringList{"gone.png"} << none << QStringList{"gone.png"}
                                  << none << QStringList{"gone.png"};
}

void tst_OpenWith::argumentsForQt()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, files);
    QFETCH(QStringList, forQt);
    QFETCH(QStringList, qtTakes);
    QFETCH(QStringList, program);
    QTemporaryDir dir;
    for (const QString &name : files)
        QVERIFY(writeFile(dir.filePath(name), "x"));
    SetCurrentDir(PathToBytes(dir.path()));

    std::vector<QByteArray> bytes{"quillom"};
    for (const QString &a : arguments)
        bytes.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    int argc = int(argv.size()) - 1;
    auto given = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromUtf8(argv[size_t(i)]));
        return list;
    };

    CommandLine line;
    line.Split(argc, argv.data());
    QCOMPARE(given(), forQt);
    QCOMPARE(argv[size_t(argc)], nullptr);
    // Qt takes its own out of argv as it does, the rest moved up.
    int left = 1;
    for (int i = 1; i < argc; ++i)
        if (!qtTakes.contains(QString::fromUtf8(argv[size_t(i)])))
            argv[size_t(left++)] = argv[size_t(i)];
    argc = left;
    line.Rejoin(argc, argv.data());
    QCOMPARE(QString::fromUtf8(argv[0]), "quillom");
    QCOMPARE(given(), program);
}

void tst_OpenWith::qtTextsInRussian()
{
    if (QLocale().language() != QLocale::Russian)
        QSKIP("runs under ru_RU.UTF-8 (see the test's environment)");
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));

    QLineEdit edit;
    edit.setText(QStringLiteral("текст"));
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts.append(action->text().section(u'\t', 0, 0)); // not the shortcut
    QVERIFY(!texts.isEmpty());
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (const QString &text : texts)
        QVERIFY2(!text.contains(latin), qPrintable(texts.join(u", ")));
    QVERIFY2(texts.join(u' ').contains(QStringLiteral("Копировать")),
             qPrintable(texts.join(u", ")));
}

void tst_OpenWith::tooltipsOnCutNames()
{
    startWith(QStringLiteral("long/b.png"));
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    TFileListBox *files = Form1->FileListBox1;
    QTRY_COMPARE(files->Count(), 2);
    const int longRow = files->Item(0) == kLongName ? 0 : 1;
    QCOMPARE(files->Item(longRow), kLongName);
    QCOMPARE(tooltipAt(files, longRow), kLongName);
    QTRY_COMPARE(tooltipAt(files, 1 - longRow), QString());

    TDirectoryListBox *folders = Form1->DirectoryListBox1;
    int longFolder = -1, shortFolder = -1;
    for (int i = 0; i < folders->count(); ++i) {
        if (folders->item(i)->text() == kLongFolder)
            longFolder = i;
        if (folders->item(i)->text() == QLatin1String("sub"))
            shortFolder = i;
    }
    QVERIFY(longFolder >= 0 && shortFolder >= 0);
    QCOMPARE(tooltipAt(folders, longFolder), kLongFolder);
    QTRY_COMPARE(tooltipAt(folders, shortFolder), QString());
}

void tst_OpenWith::aboutWindowMadeAfterFirstPaint()
{
    // As the main block makes them; the first form made is the main one.
    Application->CreateForm(Form1);
    Application->CreateFormLater(Form2);
    QVERIFY(!Form2);
    Form1->show();
    QTRY_VERIFY(Form2);
    QVERIFY(!Form2->isVisible());

    // Asked for before it was made, it is made then.
    delete std::exchange(Form2, nullptr);
    Form1->N1Click(nullptr);
    QVERIFY(Form2 && Form2->isVisible());
}

void tst_OpenWith::walkBeyondTheFilter()
{
    // A phone's and a scanner's files beside one the filter lists: started
    // on one the list does not show, the keys walk every picture of the
    // folder, in the list's order, and leave the pane as it is.
    QTemporaryDir dir(PathFromBytes(m_homePath) + QStringLiteral("/mixedXXXXXX"));
    QVERIFY(dir.isValid());
    const QString heic = QStringLiteral(QUILLOM_TEST_DATA "/formats/heif_quadrants.heic");
    const QString jpeg = fixture(QStringLiteral("jpeg_baseline.jpg"));
    const QString tiff = QStringLiteral(QUILLOM_TEST_DATA "/variants/tiff_cmyk16.tif");
    for (const auto &[name, from] :
         {std::pair{"IMG_0001.HEIC", heic}, std::pair{"IMG_0002.heic", heic},
          std::pair{"listed.jpg", jpeg}, std::pair{"photo.jpeg", jpeg}, std::pair{"scan.tif", tiff},
          std::pair{".hidden.jpeg", jpeg}})
        QVERIFY(QFile::copy(from, dir.filePath(QString::fromLatin1(name))));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("notes.txt")), "not a picture"));

    startWith(dir.filePath(QStringLiteral("photo.jpeg")));
    Form1->show();
    TFileListBox *list = Form1->FileListBox1;
    TWebBrowser *browser = Form1->WebBrowser1;
    QSignalSpy prefetched(browser->Navigator(), &PictureNavigator::prefetched);
    QTRY_COMPARE(list->Directory(), dir.path());
    QTRY_COMPARE(list->Count(), 1);
    QCOMPARE(list->ItemIndex(), -1);
    QCOMPARE(browser->LocationURL(), UrlFromPath(dir.filePath(QStringLiteral("photo.jpeg"))));
    // The keys the user starts with are the picture's, not the list's.
    QTRY_COMPARE(Form1->focusWidget(), browser->PictureView());
    // Its neighbours of every format are prefetched as the list's are.
    QTRY_VERIFY(std::any_of(prefetched.begin(), prefetched.end(), [&](const QVariantList &args) {
        return args[0].toString() == dir.filePath(QStringLiteral("scan.tif"));
    }));

    const struct
    {
        Qt::Key key;
        const char *shown;
    } steps[] = {{Qt::Key_Right, "scan.tif"},     {Qt::Key_Right, "scan.tif"},
                 {Qt::Key_Left, "photo.jpeg"},    {Qt::Key_Backspace, "listed.jpg"},
                 {Qt::Key_Left, "IMG_0002.heic"}, {Qt::Key_Home, "IMG_0001.HEIC"},
                 {Qt::Key_Left, "IMG_0001.HEIC"}, {Qt::Key_Space, "IMG_0002.heic"},
                 {Qt::Key_End, "scan.tif"}};
    for (const auto &step : steps) {
        QTest::keyClick(browser->PictureView(), step.key);
        const QString expected = dir.filePath(QString::fromLatin1(step.shown));
        QTRY_COMPARE(browser->LocationURL(), UrlFromPath(expected));
        QTRY_COMPARE(browser->currentWidget(), browser->PictureView());
        QVERIFY2(browser->MessageText().isEmpty(), qPrintable(browser->MessageText()));
    }
    // Gone from under the walk (moved to the trash): it goes on from there.
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("scan.tif"))));
    QTest::keyClick(browser->PictureView(), Qt::Key_Left);
    QTRY_COMPARE(browser->LocationURL(), UrlFromPath(dir.filePath(QStringLiteral("photo.jpeg"))));
    // The pane keeps its own: its filter, its listing, no selection.
    QCOMPARE(Form1->FilterComboBox1->currentIndex(), 0);
    QCOMPARE(list->Count(), 1);
    QCOMPARE(list->ItemIndex(), -1);

    // Once the user chooses in the list, the keys walk the list again.
    list->setCurrentIndex(list->model()->index(0, 0)); // as a click does
    QTRY_COMPARE(browser->LocationURL(), UrlFromPath(dir.filePath(QStringLiteral("listed.jpg"))));
    QTest::keyClick(browser->PictureView(), Qt::Key_Right);
    QTest::qWait(100);
    QCOMPARE(browser->LocationURL(), UrlFromPath(dir.filePath(QStringLiteral("listed.jpg"))));
}

QUILLOM_TEST_MAIN(tst_OpenWith)
#include "tst_openwith.moc"
