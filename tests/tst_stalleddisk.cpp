// The main window beside a disk that stopped answering: a folder, or a whole
// drive, whose every call hangs (a FUSE file system of the test's own).

#include "DecodePool.h"
#include "FileHandle.h"
#include "FileSystem.h"
#include "IoCall.h"
#include "PathText.h"
#include "StallingFs.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A hanging call gives up after this long: long enough for every check below,
// short enough that code which waits on it fails its test in good time.
constexpr int kStallMs = 4000;

void writePicture(const QByteArray &path)
{
    QVERIFY(writeFile(path, pngBytes()));
}

QString clockText()
{
    return Form1->StatusBar1->PanelText(0);
}
} // namespace

class tst_StalledDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void existenceCheckAnswersAtOnce_data();
    void existenceCheckAnswersAtOnce();
    void stalledFolderCanBeLeft();
    void stalledDriveRootLeavesTheRestFree();
    void goodPictureBesideStalledOneShows();
    void stalledChosenFileSaysSo();
    void linksLookedUpTogetherAndOnce();
    void openWithShowsFileBeforeItsFolder_data();
    void openWithShowsFileBeforeItsFolder();
    void enteringWaitsForNobody();
    void homeThatDoesNotAnswer();
    void startedInFolderThatDoesNotAnswer();

private:
    // The home drive's folder links: a.png, and s1.png to s5.png, links to
    // pictures of the share's folders /d1 to /d5, which hang.
    void makeLinksIntoShare(StallingFs &fs);
    QByteArray linksFolder() const { return m_homePath + "/links"; }
    // The window on drive D, a FUSE mount, in its folder /pics of three
    // pictures, b.png hanging.
    void openStalledFolder(StallingFs &fs);

private:
    QTemporaryDir m_home;
    QByteArray m_homePath;
    QByteArray m_homeBefore;
};

void tst_StalledDisk::initTestCase()
{
    if (const QString why = StallingFs::Unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_homePath = QFile::encodeName(QDir(m_home.path()).canonicalPath());
    QVERIFY(::mkdir((m_homePath + "/pics").constData(), 0755) == 0);
    writePicture(m_homePath + "/pics/cat.png");
    writePicture(m_homePath + "/dog.png");
    m_homeBefore = qgetenv("HOME");
}

void tst_StalledDisk::init()
{
    ReportLog::Take();
    SetCurrentDir("/");
}

void tst_StalledDisk::cleanup()
{
    delete Form1;
    Form1 = nullptr;
    Drives::SetMountTable("/proc/self/mounts");
    qputenv("HOME", m_homeBefore);
    Drives::SetTable({});
    QCOMPARE(ReportLog::Take(), QStringList());
}

void tst_StalledDisk::existenceCheckAnswersAtOnce_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<bool>("expected");
    // A disk that answers is believed; one that does not, the caller's last look.
    QTest::newRow("there") << QByteArray("/good/a.png") << false << true;
    QTest::newRow("missing") << QByteArray("/good/none.png") << true << false;
    QTest::newRow("hangs, was listed") << QByteArray("/slow/a.png") << true << true;
    QTest::newRow("hangs, was not") << QByteArray("/slow/a.png") << false << false;
}

void tst_StalledDisk::existenceCheckAnswersAtOnce()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, fallback);
    QFETCH(bool, expected);
    StallingFs fs(kStallMs);
    QVERIFY(::mkdir((fs.Backing() + "/slow").constData(), 0755) == 0);
    QVERIFY(::mkdir((fs.Backing() + "/good").constData(), 0755) == 0);
    writePicture(fs.Backing() + "/slow/a.png");
    writePicture(fs.Backing() + "/good/a.png");
    QVERIFY(fs.Mount());
    fs.Stall("/slow");
    QCOMPARE(FileExists(PathFromBytes(fs.Root() + path), fallback), expected);
    QVERIFY(path.startsWith("/good") || fs.Held() > 0); // answered before the disk did
}

void tst_StalledDisk::stalledFolderCanBeLeft()
{
    StallingFs fs(kStallMs);
    QVERIFY(fs.Mount());
    QVERIFY(::mkdir((fs.Backing() + "/slow").constData(), 0755) == 0);
    QVERIFY(::mkdir((fs.Backing() + "/good").constData(), 0755) == 0);
    writePicture(fs.Backing() + "/slow/hidden.png");
    writePicture(fs.Backing() + "/good/a.png");
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath}, {u'D', fs.Root(), {}, fs.Root()}});
    Form1 = new TForm1;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    TDirectoryListBox *dirs = Form1->DirectoryListBox1;
    TFileListBox *files = Form1->FileListBox1;
    QCOMPARE(dirs->Directory(), PathFromBytes(m_homePath));

    // Entered as the user would, through the drive's folder.
    dirs->SetDirectory(PathFromBytes(fs.Root()));
    QCOMPARE(dirs->Directory(), PathFromBytes(fs.Root()));
    fs.Stall("/slow");
    const QString before = clockText();
    doubleClick(dirs, findItem(dirs, "slow"));
    QVERIFY(fs.Held() > 0); // the click was over before the folder answered
    // The window lives on while the folder keeps quiet: the clock goes on.
    QTRY_VERIFY_WITH_TIMEOUT(clockText() != before && fs.Held() > 0, kStallMs - 1000);
    QVERIFY(findItem(dirs, "Чтение папки…"));
    QVERIFY(files->Reading());
    QCOMPARE(files->Count(), 0);
    QCOMPARE(dirs->PendingDirectory(), PathFromBytes(fs.Root() + "/slow"));
    QCOMPARE(dirs->Directory(), PathFromBytes(fs.Root())); // not entered yet
    // Asked for again meanwhile: the reading on its way serves.
    QCOMPARE(fs.Held(), 1);
    dirs->SetDirectory(PathFromBytes(fs.Root() + "/slow"));
    QTest::qWait(100);
    QCOMPARE(fs.Held(), 1);
    QCOMPARE(dirs->PendingDirectory(), PathFromBytes(fs.Root() + "/slow"));

    // Left for another folder while it still hangs.
    QVERIFY(fs.Held() > 0);
    doubleClick(dirs, dirs->item(0));
    QCOMPARE(dirs->Directory(), PathFromBytes(fs.Root()));
    QVERIFY(!files->Reading());
    doubleClick(dirs, findItem(dirs, "good"));
    QCOMPARE(dirs->Directory(), PathFromBytes(fs.Root() + "/good"));
    QCOMPARE(GetCurrentDir(), fs.Root() + "/good");
    QCOMPARE(files->Count(), 1);
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);
    files->setCurrentIndex(files->model()->index(0, 0));
    QCOMPARE(navigated.size(), 1);
    QVERIFY(fs.Held() > 0);

    // Its answer, when it comes at last, is the answer to a question nobody
    // asks any more.
    fs.Release("/slow");
    QTRY_COMPARE(fs.Held(), 0);
    QTest::qWait(200);
    QCOMPARE(dirs->Directory(), PathFromBytes(fs.Root() + "/good"));
    QCOMPARE(GetCurrentDir(), fs.Root() + "/good");
    QCOMPARE(files->FileName(), PathFromBytes(fs.Root() + "/good/a.png"));

    // Entered again once it answers: as any folder.
    dirs->SetDirectory(PathFromBytes(fs.Root() + "/slow"));
    QCOMPARE(files->Count(), 1);
    QCOMPARE(files->Item(0), "hidden.png");
}

void tst_StalledDisk::stalledDriveRootLeavesTheRestFree()
{
    // A dying disk is mounted while the viewer runs, the user doing nothing:
    // the drive list looks at the mount table again, and its root hangs.
    StallingFs fs(kStallMs);
    const QByteArray mounts = QFile::encodeName(m_home.path()) + "/mounts";
    {
        QFile table(QFile::decodeName(mounts));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write("/dev/sdz9 " + fs.Root() + " ext4 rw 0 0\n");
    }
    qputenv("HOME", m_homePath);
    Drives::SetMountTable(mounts);
    Drives::SetTable({});
    Form1 = new TForm1;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    TDriveComboBox *drives = Form1->DriveComboBox1;
    QCOMPARE(drives->count(), 3); // home, "/", and the not yet mounted folder
    QCOMPARE(drives->itemText(2), PathFromBytes(fs.Root()));

    fs.Stall("/");
    QVERIFY(fs.Mount());
    const QString before = clockText();
    QTRY_VERIFY_WITH_TIMEOUT(fs.Held() > 0, kStallMs - 1000);
    QTRY_COMPARE_WITH_TIMEOUT(drives->itemText(2), PathFromBytes(fs.Root()) + " (не отвечает)",
                              kStallMs - 1000);

    // A folder and a picture elsewhere, chosen while the root still hangs.
    TDirectoryListBox *dirs = Form1->DirectoryListBox1;
    doubleClick(dirs, findItem(dirs, "pics"));
    QCOMPARE(dirs->Directory(), PathFromBytes(m_homePath + "/pics"));
    QSignalSpy pictures(Form1->WebBrowser1, &TWebBrowser::PictureShown);
    TFileListBox *files = Form1->FileListBox1;
    files->setCurrentIndex(files->model()->index(0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 1, kStallMs - 1000);
    QTRY_VERIFY_WITH_TIMEOUT(clockText() != before, kStallMs - 1000);
    QVERIFY(fs.Held() > 0);

    // Once it answers it is an ordinary drive again.
    fs.ReleaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(drives->itemText(2), PathFromBytes(fs.Root()), kStallMs);
    QCOMPARE(drives->Drive(), u'C');
}

void tst_StalledDisk::openStalledFolder(StallingFs &fs)
{
    QVERIFY(::mkdir((fs.Backing() + "/pics").constData(), 0755) == 0);
    for (const char *name : {"/pics/a.png", "/pics/b.png", "/pics/c.png"})
        writePicture(fs.Backing() + name);
    QVERIFY(fs.Mount());
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath}, {u'D', fs.Root(), {}, fs.Root()}});
    Form1 = new TForm1;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    Form1->DirectoryListBox1->SetDirectory(PathFromBytes(fs.Root() + "/pics"));
    QTRY_COMPARE(Form1->FileListBox1->Count(), 3);
    fs.Stall("/pics/b.png");
}

void tst_StalledDisk::goodPictureBesideStalledOneShows()
{
    StallingFs fs(kStallMs);
    openStalledFolder(fs);
    TFileListBox *files = Form1->FileListBox1;
    QSignalSpy pictures(Form1->WebBrowser1, &TWebBrowser::PictureShown);
    // a.png shown, its neighbour b.png is decoded ahead: its file hangs.
    files->setCurrentIndex(files->model()->index(0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 1, kStallMs - 1000);
    QTRY_VERIFY_WITH_TIMEOUT(fs.Held() > 0, kStallMs - 1000);
    // The next good picture shows while the neighbour still hangs.
    files->setCurrentIndex(files->model()->index(2, 0));
    QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 2, kStallMs - 1000);
    QVERIFY(fs.Held() > 0);
    QCOMPARE(Form1->WebBrowser1->MessageText(), QString());
    fs.ReleaseAll();
}

void tst_StalledDisk::stalledChosenFileSaysSo()
{
    StallingFs fs(kStallMs);
    openStalledFolder(fs);
    DecodePool::shared()->setTimeoutMs(2000);
    TWebBrowser *browser = Form1->WebBrowser1;
    TFileListBox *files = Form1->FileListBox1;
    QSignalSpy messages(browser, &TWebBrowser::MessageShown);
    const QString before = clockText();
    files->setCurrentIndex(files->model()->index(1, 0));
    QVERIFY(fs.Held() > 0); // the choice was over before the disk answered
    // A quiet sign that the file is being read, then a word on the disk.
    QTRY_VERIFY_WITH_TIMEOUT(browser->IsShowingProgress(), kStallMs - 1000);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, kStallMs - 1000);
    QVERIFY(fs.Held() > 0);
    QVERIFY2(browser->MessageText().contains(QStringLiteral("Диск не ответил")),
             qPrintable(browser->MessageText()));
    QVERIFY(!browser->IsShowingProgress());
    QVERIFY(clockText() != before);
    // The next file shows as any other.
    QSignalSpy pictures(browser, &TWebBrowser::PictureShown);
    files->setCurrentIndex(files->model()->index(2, 0));
    QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 1, kStallMs - 1000);
    QVERIFY(fs.Held() > 0);
    DecodePool::shared()->setTimeoutMs(30000);
    fs.ReleaseAll();
}

void tst_StalledDisk::makeLinksIntoShare(StallingFs &fs)
{
    const QByteArray folder = linksFolder();
    ::mkdir(folder.constData(), 0755);
    writePicture(folder + "/a.png");
    for (int i = 1; i <= 5; ++i) {
        // A folder each: a file system serializes the first look-ups of
        // names in one folder, and the look-ups of ours are the point here.
        const QByteArray share = "/d" + QByteArray::number(i);
        const QByteArray link = folder + "/s" + QByteArray::number(i) + ".png";
        ::mkdir((fs.Backing() + share).constData(), 0755);
        writePicture(fs.Backing() + share + "/s.png");
        ::unlink(link.constData()); // the previous test's, into its own mount
        QVERIFY(::symlink((fs.Root() + share + "/s.png").constData(), link.constData()) == 0);
    }
    QVERIFY(fs.Mount());
    for (int i = 1; i <= 5; ++i)
        fs.Stall("/d" + QByteArray::number(i));
}

void tst_StalledDisk::linksLookedUpTogetherAndOnce()
{
    // Each call hangs a while and then answers, as a slow share does.
    constexpr int kAnswerMs = 3000;
    StallingFs fs(kAnswerMs);
    makeLinksIntoShare(fs);
    if (QTest::currentTestFailed())
        return;
    QElapsedTimer took;
    took.start();
    IoCall<std::vector<DirEntry>> read([folder = linksFolder()] { return ReadDirectory(folder); });
    int most = 0;
    while (!read.Ready()) {
        most = qMax(most, fs.Held());
        QTest::qWait(5);
    }
    QCOMPARE(most, 5); // all five asked at once
    // And each once: a second question to the share would wait as long again.
    QVERIFY2(took.elapsed() < kAnswerMs * 3 / 2, qPrintable(QString::number(took.elapsed())));
    const std::vector<DirEntry> entries = read.Take();
    QCOMPARE(entries.size(), size_t(6));
    for (const DirEntry &e : entries)
        QVERIFY2(e.kind == EntryKind::File, e.name.constData());
}

void tst_StalledDisk::openWithShowsFileBeforeItsFolder_data()
{
    QTest::addColumn<bool>("fromItsFolder"); // or from "/"
    QTest::newRow("started elsewhere") << false;
    QTest::newRow("started in its folder") << true;
}

void tst_StalledDisk::openWithShowsFileBeforeItsFolder()
{
    QFETCH(bool, fromItsFolder);
    // quillom FILE in a folder whose links lead into a share that does not
    // answer: what they are waits for the share, the file does not.
    StallingFs fs(kStallMs);
    makeLinksIntoShare(fs);
    if (QTest::currentTestFailed())
        return;
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath}});
    if (fromItsFolder)
        SetCurrentDir(linksFolder());
    const QString path = PathFromBytes(linksFolder() + "/a.png");
    Application->SetParams({Application->ParamStr(0), path});
    Form1 = new TForm1;
    Application->SetParams({Application->ParamStr(0)});
    QSignalSpy pictures(Form1->WebBrowser1, &TWebBrowser::PictureShown);
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);
    Form1->show();
    TFileListBox *files = Form1->FileListBox1;
    QCOMPARE(Form1->WebBrowser1->LocationURL(), UrlFromPath(path));
    QTRY_COMPARE_WITH_TIMEOUT(pictures.size(), 1, kStallMs - 1000);
    QVERIFY(files->Reading());
    // The folder is read once, the working directory or not.
    QTRY_COMPARE(fs.Held(), 5);
    QTest::qWait(100);
    QCOMPARE(fs.Held(), 5);
    // The status line names it meanwhile.
    Form1->Timer1Timer(nullptr);
    QCOMPARE(Form1->StatusBar1->PanelText(1), "Отображается файл " + path);

    // The listing, when it comes, has it selected: shown once, not again.
    QSignalSpy neighbours(files, &TFileListBox::Neighbours);
    fs.ReleaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(files->Count(), 6, kStallMs);
    QCOMPARE(files->ItemIndex(), 0);
    QCOMPARE(files->FileName(), path);
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(linksFolder()));
    QVERIFY(!neighbours.isEmpty());
    QCOMPARE(neighbours.last().at(0).toStringList().size(), 4); // prefetched as after a click
    QTest::qWait(300);
    QCOMPARE(navigated.size(), 0);
    QCOMPARE(pictures.size(), 1);
}

void tst_StalledDisk::enteringWaitsForNobody()
{
    // Entering a folder asks the share whether we may (FUSE: access).
    StallingFs fs(kStallMs);
    for (const char *name : {"/slow", "/good"})
        QVERIFY(::mkdir((fs.Backing() + name).constData(), 0755) == 0);
    QVERIFY(fs.Mount());
    const QByteArray slow = fs.Root() + "/slow", good = fs.Root() + "/good";
    const FileHandle slowHandle(OpenDirectory(slow)), goodHandle(OpenDirectory(good));
    fs.Stall("/slow");
    SetCurrentDir(slow, slowHandle.fd());
    QVERIFY(fs.Held() > 0); // back before the share answered
    QCOMPARE(GetCurrentDir(), QByteArray("/"));
    // Another folder asked for meanwhile is the one entered, after it.
    SetCurrentDir(good, goodHandle.fd());
    fs.ReleaseAll();
    QTRY_COMPARE(fs.Held(), 0);
    QTRY_COMPARE(GetCurrentDir(), good);
    QTest::qWait(100);
    QCOMPARE(GetCurrentDir(), good);
    SetCurrentDir("/");
}

void tst_StalledDisk::startedInFolderThatDoesNotAnswer()
{
    // Started in a folder of a share that no longer answers, the home
    // elsewhere: the window goes home without asking the share anything.
    StallingFs fs(kStallMs);
    QVERIFY(::mkdir((fs.Backing() + "/work").constData(), 0755) == 0);
    QVERIFY(fs.Mount());
    SetCurrentDir(fs.Root() + "/work");
    const auto leave = qScopeGuard([] { SetCurrentDir("/"); }); // lets the share unmount
    qputenv("HOME", m_homePath);
    Drives::SetTable({});
    fs.Stall("/work");

    Form1 = new TForm1;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(m_homePath));
    QTRY_COMPARE(Form1->FileListBox1->Count(), 1);
    QCOMPARE(fs.Held(), 0);
}

void tst_StalledDisk::homeThatDoesNotAnswer()
{
    // The user's home on a share whose folders do not answer, the program
    // started in it.
    StallingFs fs(kStallMs);
    QVERIFY(::mkdir((fs.Backing() + "/home").constData(), 0755) == 0);
    writePicture(fs.Backing() + "/home/x.png");
    QVERIFY(writeFile(fs.Backing() + "/home/HELP.txt", "справка"));
    QVERIFY(fs.Mount());
    const QByteArray home = fs.Root() + "/home";
    SetCurrentDir(home);
    const auto leave = qScopeGuard([] { SetCurrentDir("/"); }); // lets the share unmount
    qputenv("HOME", home);
    Drives::SetTable({});
    fs.Stall("/home");

    // Made and painted while the home keeps quiet, and saying so.
    Form1 = new TForm1;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QVERIFY(fs.Held() > 0);
    QVERIFY(Form1->FileListBox1->Reading());
    QCOMPARE(Form1->DriveComboBox1->currentText(), PathFromBytes(home));
    // The About window, made once the main one has painted, likewise.
    TForm2 about;
    QVERIFY(fs.Held() > 0);
    const QStringList builtIn = about.Memo1->Lines();
    QVERIFY(!builtIn.isEmpty());

    // Once the home answers, its folder is listed and entered, and its help
    // text read.
    fs.ReleaseAll();
    QTRY_COMPARE_WITH_TIMEOUT(Form1->FileListBox1->Count(), 1, kStallMs);
    QCOMPARE(Form1->DirectoryListBox1->Directory(), PathFromBytes(home));
    QTRY_COMPARE(GetCurrentDir(), home);
    QTRY_COMPARE(about.Memo1->Lines(), QStringList{"справка"});
}

QUILLOM_TEST_MAIN(tst_StalledDisk)
#include "tst_stalleddisk.moc"
