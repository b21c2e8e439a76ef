// Path text, wildcard masks, drives and directory reading.

#include "Exceptions.h"
#include "FileSystem.h"
#include "IoCall.h"
#include "PathText.h"
#include "TestApp.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks, as Qt Test slots, how paths turn from bytes into text and back, how masks match, how
// drive letters map onto directories, how folders are read and watched, and how blocking calls are
// kept from stopping their caller. A slot ending in _data fills a table, and its namesake then
// runs once per row, fetching the columns by name. The drive table, the mount table path, HOME and
// the current directory belong to the whole process, so the drive tests end by setting an empty
// table, after which the drives come from the system again. Tests that need real files make them
// in a temporary directory of their own.
class tst_FileSystem : public QObject
{
    Q_OBJECT
private slots:
    void pathTextRoundTrips_data();
    void pathTextRoundTrips();
    void wildcard_data();
    void wildcard();
    void maskKeepsItsBlanks();
    void resolveDrivePaths_data();
    void resolveDrivePaths();
    void unknownDriveFails();
    void driveOfPath();
    void joinPath_data();
    void joinPath();
    void sortNames();
    void readDirectoryKinds();
    void readMissingDirectoryFails();
    void currentDirFollows();
    void rescanKeepsLetters();
    void watchReportsChanges();
    void ioCallsThatHangHoldNobody();
};

void tst_FileSystem::pathTextRoundTrips_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown"); // a name that is not UTF-8 reads as Windows-1251
    QTest::newRow("ascii") << QByteArray("/home/u/cat.jpg") << "/home/u/cat.jpg";
    QTest::newRow("cyrillic") << QByteArray("/home/u/фото.jpg") << "/home/u/фото.jpg";
    QTest::newRow("four-byte") << QByteArray("/x/\xF0\x9F\x98\x80.png") << "/x/😀.png";
    QTest::newRow("url characters") << QByteArray("/x/a#b%20c?d e.jpg") << "/x/a#b%20c?d e.jpg";
    QTest::newRow("latin-1") << QByteArray("/x/caf\xE9.jpg") << "/x/cafй.jpg";
    QTest::newRow("lone continuation") << QByteArray("/x/\x80\xBF.gif") << "/x/Ђї.gif";
    // C0 AF is a two-byte spelling of the slash that UTF-8 forbids. It has to be read as two
    // Windows-1251 letters, or one name would turn into two path parts.
    QTest::newRow("overlong slash") << QByteArray("/x/\xC0\xAF.gif") << "/x/АЇ.gif";
    // ED A0 80 would decode to U+D800, half of a surrogate pair, which strict UTF-8 refuses. Read
    // singly, the bytes are н, a no-break space and Ђ.
    QTest::newRow("encoded surrogate") << QByteArray("/x/\xED\xA0\x80.gif") << "/x/н\u00A0Ђ.gif";
    // E2 82 opens a three-byte sequence whose last byte is absent, so the decoder must stop at the
    // end of the name and fall back for both bytes.
    QTest::newRow("truncated at end") << QByteArray("/x/a\xE2\x82") << "/x/aв‚";
    QTest::newRow("windows-1251") << QByteArray("/x/\xF4\xEE\xF2\xEE.bmp") << "/x/фото.bmp";
    // Name by name: a folder in UTF-8 above a file in Windows-1251, and back.
    QTest::newRow("mixed path") << QByteArray("/фото/\xEF\xE0\xEF\xEA\xE0/кот.jpg")
                                << "/фото/папка/кот.jpg";
    // Windows-1251 assigns nothing to 0x98, so the shown form is the replacement character, yet
    // the byte itself must still survive the round trip.
    QTest::newRow("no character at 0x98") << QByteArray("/x/\x98.jpg") << "/x/\uFFFD.jpg";
}

void tst_FileSystem::pathTextRoundTrips()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString text = PathFromBytes(bytes);
    // Exact bytes must come back, since they are the file's real name. The shown form could not
    // serve for this: й in "cafй.jpg" would encode as the two bytes D0 B9, not as the single E9 on
    // disk.
    QCOMPARE(PathToBytes(text), bytes);
    QCOMPARE(PathForDisplay(text), shown);
    // The status line shows a whole sentence with the path in it.
    QCOMPARE(PathForDisplay("Отображается файл " + text), "Отображается файл " + shown);
}

void tst_FileSystem::wildcard_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("suffix") << "*.jpg"
                            << "cat.jpg" << true;
    QTest::newRow("case") << "*.jpg"
                          << "CAT.JPG" << true;
    QTest::newRow("cyrillic case") << "*.jpg"
                                   << "Кот.Jpg" << true;
    // Goes with maskKeepsItsBlanks: SplitMask leaves the blank after a semicolon in the piece, so
    // Wildcard has to skip it.
    QTest::newRow("leading blank ignored") << " *.bmp"
                                           << "a.bmp" << true;
    QTest::newRow("other extension") << "*.tiff"
                                     << "a.tif" << false;
    QTest::newRow("longer extension") << "*.htm"
                                      << "a.html" << false;
    QTest::newRow("question mark") << "a?c.*"
                                   << "abc.txt" << true;
    QTest::newRow("question needs a char") << "a?c"
                                           << "ac" << false;
    QTest::newRow("two stars") << "*.j*g"
                               << "x.jpeg" << true;
    QTest::newRow("star only") << "*"
                               << "anything" << true;
    // Once the first star and "a" have matched, the second star must stretch over "aax" before "b"
    // fits at the end.
    QTest::newRow("backtracking") << "*a*b"
                                  << "aaaxb" << true;
    QTest::newRow("backtracking fails") << "*a*b"
                                        << "aaaxc" << false;
    QTest::newRow("literal") << "readme"
                             << "README" << true;
}

void tst_FileSystem::wildcard()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    // The name is case folded before the call, so the "CAT.JPG" row hands Matches "cat.jpg".
    QCOMPARE(Wildcard(pattern).Matches(name.toCaseFolded()), matches);
}

void tst_FileSystem::maskKeepsItsBlanks()
{
    const QStringList pieces =
        SplitMask("*.jpg; *.bmp; *.gif; *.wmf; *.tiff; *.emf; *.pcx; *.png; *.tga; *.ico");
    // Nine semicolons give ten pieces, and each piece but the first starts with the blank that
    // followed its semicolon.
    QCOMPARE(pieces.size(), 10);
    QCOMPARE(pieces[0], "*.jpg");
    QCOMPARE(pieces[1], " *.bmp");
    QCOMPARE(pieces[9], " *.ico");
}

void tst_FileSystem::resolveDrivePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("root of C") << "C:\\" << QByteArray("/srv/home");
    QTest::newRow("lower-case letter") << "c:\\" << QByteArray("/srv/home");
    QTest::newRow("below C") << "C:\\pics\\cats" << QByteArray("/srv/home/pics/cats");
    // "pics" and ".." cancel out below the root of C, which leaves /srv/home/x.
    QTest::newRow("dot-dot stays on the drive path")
        << "C:\\pics\\..\\x" << QByteArray("/srv/home/x");
    QTest::newRow("D") << "D:\\" << QByteArray("/");
    // A path without a drive letter is not placed under a drive root, but it is still tidied: the
    // doubled slash, the "." and the trailing slash go.
    QTest::newRow("absolute") << "/usr//share/./x/" << QByteArray("/usr/share/x");
}

void tst_FileSystem::resolveDrivePaths()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    Drives::SetTable({{u'C', "/srv/home", {}, "/srv/home"}, {u'D', "/", {}, "/"}});
    QCOMPARE(Drives::Resolve(path), expected);
    Drives::SetTable({});
}

void tst_FileSystem::unknownDriveFails()
{
    Drives::SetTable({{u'C', "/srv/home", {}, "/srv/home"}});
    QVERIFY_THROWS_EXCEPTION(EInOutError, Drives::Resolve("Q:\\"));
    Drives::SetTable({});
}

void tst_FileSystem::driveOfPath()
{
    // The root of D holds the other two, so several drives can fit one path and the longest
    // fitting root has to win.
    Drives::SetTable(
        {{u'C', "/srv/home", {}, {}}, {u'D', "/", {}, {}}, {u'E', "/srv/home2", {}, {}}});
    QCOMPARE(Drives::IndexOf("/srv/home"), 0);
    QCOMPARE(Drives::IndexOf("/srv/home/x"), 0);
    QCOMPARE(Drives::IndexOf("/srv/home2/x"), 2); // a longer root, not a prefix of a name
    // "/srv/homework" begins with the letters of "/srv/home" but is not below it. A root counts
    // only up to a whole path part, so this falls to "/" at index 1.
    QCOMPARE(Drives::IndexOf("/srv/homework"), 1);
    Drives::SetTable({});
    // The real table starts with the home directory, then the root.
    QVERIFY(Drives::Table().size() >= 2);
    QCOMPARE(Drives::Table()[0].letter, u'C');
    QCOMPARE(Drives::Table()[1].root, QByteArray("/"));
}

void tst_FileSystem::joinPath_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("expected");
    QTest::newRow("root") << "/"
                          << "/cat.jpg";
    QTest::newRow("below root") << "/pics"
                                << "/pics/cat.jpg";
    QTest::newRow("trailing separator") << "/pics/"
                                        << "/pics/cat.jpg";
}

void tst_FileSystem::joinPath()
{
    QFETCH(QString, dir);
    QFETCH(QString, expected);
    // Exactly one separator must stand between the two parts, whether or not the directory already
    // ends in one, as "/" does.
    QCOMPARE(JoinPath(dir, "cat.jpg"), expected);
}

void tst_FileSystem::sortNames()
{
    QStringList names{"img10.png", "b.png", "IMG2.png", "A.png", "img1.png"};
    SortNames(names);
    // Letter case is ignored and runs of digits compare as numbers: 1, 2, 10. Plain character
    // order would put img10 before img2 and the capitals first.
    QCOMPARE(names, (QStringList{"A.png", "b.png", "img1.png", "IMG2.png", "img10.png"}));
}

void tst_FileSystem::readDirectoryKinds()
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    // The unnamed QFile is destroyed at the end of the statement, which closes it and leaves an
    // empty file behind.
    QFile(dir.filePath("plain.jpg")).open(QIODevice::WriteOnly);
    QFile(dir.filePath(".hidden.jpg")).open(QIODevice::WriteOnly);
    QVERIFY(QDir(dir.path()).mkdir("sub.jpg"));
    // A pipe with a picture's extension shows that the kind comes from the file system and not
    // from the name.
    QVERIFY(::mkfifo((d + "/pipe.jpg").constData(), 0600) == 0);
    // A relative link target is looked up from the folder that holds the link, so the bare name is
    // enough.
    QVERIFY(::symlink("plain.jpg", (d + "/link.jpg").constData()) == 0);
    QVERIFY(::symlink("sub.jpg", (d + "/linkdir").constData()) == 0);
    QVERIFY(::symlink("nowhere", (d + "/dangling.jpg").constData()) == 0);

    QMap<QByteArray, EntryKind> kinds;
    for (const DirEntry &e : ReadDirectory(d))
        kinds.insert(e.name, e.kind);
    // Seven entries were made; the one starting with a dot is left out.
    QCOMPARE(kinds.size(), 6);
    QVERIFY(!kinds.contains(".hidden.jpg"));
    QCOMPARE(kinds["plain.jpg"], EntryKind::File);
    QCOMPARE(kinds["link.jpg"], EntryKind::File);
    QCOMPARE(kinds["sub.jpg"], EntryKind::Directory);
    QCOMPARE(kinds["linkdir"], EntryKind::Directory);
    QCOMPARE(kinds["pipe.jpg"], EntryKind::Other);
    // A link takes the kind of its target. This one has no target, so it stays in the list as
    // Other.
    QCOMPARE(kinds["dangling.jpg"], EntryKind::Other);
}

void tst_FileSystem::readMissingDirectoryFails()
{
    QTemporaryDir dir;
    try {
        ReadDirectory(QFile::encodeName(dir.filePath("gone")));
        // Reached only if nothing was thrown; QFAIL records the failure and leaves the test.
        QFAIL("no exception");
    } catch (const EInOutError &e) {
        QVERIFY2(e.Message().contains("gone"), qPrintable(e.Message()));
    }
}

void tst_FileSystem::currentDirFollows()
{
    QTemporaryDir dir;
    const QByteArray d = canonical(dir.path());
    SetCurrentDir(d);
    QCOMPARE(GetCurrentDir(), d);
    QVERIFY_THROWS_EXCEPTION(EInOutError, SetCurrentDir(d + "/missing"));
    // The failed change must leave the earlier directory in place.
    QCOMPARE(GetCurrentDir(), d);
    QFile(dir.filePath("HELP.txt")).open(QIODevice::WriteOnly);
    QVERIFY(FileExists("HELP.txt"));
    // The current directory exists but is not a file, so existence alone is not enough for a true
    // result.
    QVERIFY(!FileExists("."));
    QVERIFY(!FileExists("nothing.txt"));
}

void tst_FileSystem::rescanKeepsLetters()
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    for (const char *sub : {"/home", "/usb1", "/usb2", "/usb3"})
        QVERIFY(::mkdir((d + sub).constData(), 0755) == 0);
    const QByteArray mounts = d + "/mounts";
    // Opening for writing empties the file, so each call replaces the whole list of mounts. The
    // file closes on return, which puts the lines on disk before Drives reads them.
    auto writeMounts = [&](const QList<QByteArray> &points) {
        QFile f(QFile::decodeName(mounts));
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (const QByteArray &p : points)
            f.write("/dev/sdz1 " + d + p + " ext4 rw 0 0\n");
    };
    const QByteArray home = qgetenv("HOME");
    // HOME decides the root of C. It, the mount table path and the file must all be in place
    // before the table is emptied below, because the new table is built from them.
    qputenv("HOME", d + "/home");
    Drives::SetMountTable(mounts);
    writeMounts({"/usb1", "/usb2"});
    Drives::SetTable({});
    auto roots = [] {
        QStringList out;
        for (const MappedDrive &drive : Drives::Table())
            out.append(QString(drive.letter) + '=' + QFile::decodeName(drive.root));
        return out;
    };
    const QString p = QFile::decodeName(d);
    QCOMPARE(roots(),
             (QStringList{"C=" + p + "/home", "D=/", "E=" + p + "/usb1", "F=" + p + "/usb2"}));
    // Index 3 is F on /usb2. Its current directory is a mark that shows whether the entry outlives
    // the next rescan.
    Drives::Table()[3].currentDir = d + "/usb2/deep";

    QSignalSpy changed(DriveEvents::Instance(), &DriveEvents::Changed);
    QVERIFY(!Drives::Rescan()); // nothing came or went
    // /usb1 goes and /usb3 comes, while /usb2 moves from second to first in the file, so letters
    // handed out afresh by position would make it E.
    writeMounts({"/usb2", "/usb3"});
    QVERIFY(Drives::Rescan());
    // One signal for two rescans: the one that found no difference sent nothing.
    QCOMPARE(changed.size(), 1);
    // F stays F with its current directory; the new volume takes the freed E.
    QCOMPARE(roots(),
             (QStringList{"C=" + p + "/home", "D=/", "E=" + p + "/usb3", "F=" + p + "/usb2"}));
    QCOMPARE(Drives::Table()[3].currentDir, d + "/usb2/deep");

    // A table a test set stays as it was set.
    Drives::SetTable({{u'C', d, {}, d}});
    // Setting a table by hand also announces a change, which brings the count from one to two.
    QCOMPARE(changed.size(), 2);
    QVERIFY(!Drives::Rescan());
    // The real mount table and HOME go back before the table is emptied, so that what is built
    // next describes the real system.
    Drives::SetMountTable("/proc/self/mounts");
    qputenv("HOME", home);
    Drives::SetTable({});
}

void tst_FileSystem::watchReportsChanges()
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    QVERIFY(::mkdir((d + "/a").constData(), 0755) == 0);
    FileWatch watch;
    QVERIFY(watch.Handle() >= 0);
    const int wd = watch.Add(d + "/a", IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF);
    QVERIFY(wd >= 0);
    QVERIFY(watch.Read().empty());                 // never blocks
    const QByteArray name("\xF4\xEE\xF2\xEE.jpg"); // not UTF-8: exact bytes
    // Creating the file gives a single event here, because the watch does not ask for opening or
    // closing.
    QFile(QFile::decodeName(d + "/a/x")).open(QIODevice::WriteOnly);
    QVERIFY(::rename((d + "/a/x").constData(), (d + "/a/" + name).constData()) == 0);
    const std::vector<FileEvent> events = watch.Read();
    // One creation, then two events for the rename: the old name leaving and the new name
    // arriving.
    QCOMPARE(events.size(), size_t(3));
    QCOMPARE(events[0].name, QByteArray("x"));
    QVERIFY(events[0].mask & IN_CREATE);
    QVERIFY(events[1].mask & IN_MOVED_FROM);
    QCOMPARE(events[2].name, name);
    // The kernel gives both halves of a rename the same cookie, which is how a reader can pair
    // them.
    QCOMPARE(events[2].cookie, events[1].cookie);
    QCOMPARE(events[2].watch, wd);
    ::unlink((d + "/a/" + name).constData()); // a name Qt cannot remove for us
}

void tst_FileSystem::ioCallsThatHangHoldNobody()
{
    // A read of a pipe nobody writes to sits in the kernel as a dead share does.
    struct Pipe
    {
        int fds[2] = {-1, -1};
        Pipe() { QVERIFY(::pipe(fds) == 0); }
        ~Pipe()
        {
            ::close(fds[0]);
            ::close(fds[1]);
        }
    };
    std::vector<std::unique_ptr<Pipe>> pipes;
    std::vector<IoCall<int>> hanging;
    for (int i = 0; i < 40; ++i) {
        pipes.push_back(std::make_unique<Pipe>());
        const int fd = pipes.back()->fds[0];
        hanging.emplace_back([fd] {
            char c = 0;
            // Gives 1 once a byte arrives and 0 once the writing end is closed; until then the
            // call stays blocked.
            return int(::read(fd, &c, 1));
        });
    }
    // Wait has to come back with false for a stuck call, not block along with it.
    QVERIFY(!hanging[0].Wait());
    QVERIFY(!hanging[0].Ready());

    // More of them than a small pool has threads: the one beside them answers.
    IoCall<int> busy([] {
        int sum = 0;
        // The remainders average 3, so the sum stays near 60 million, well inside an int.
        for (int i = 0; i < 20'000'000; ++i)
            sum += i % 7; // at work, not blocked: waited for
        return sum;
    });
    QVERIFY(busy.Wait());
    IoCall<int> failing([]() -> int { throw EInOutError("нет"); });
    // A call that threw still counts as finished. The exception is held until Take, which throws
    // it on the calling thread.
    QVERIFY(failing.Wait());
    QVERIFY_THROWS_EXCEPTION(EInOutError, failing.Take());

    // The answer comes later, on this thread, and only while its receiver lives.
    QObject receiver;
    auto *gone = new QObject;
    int answer = -1;
    bool goneCalled = false;
    hanging[1].Then(&receiver, [&](IoCall<int> done) { answer = done.Take(); });
    hanging[2].Then(gone, [&](IoCall<int>) { goneCalled = true; });
    // The receiver goes before its pipe gets a byte, so the answer arrives with nobody left to
    // take it and the callback must be dropped.
    delete gone;
    QCOMPARE(::write(pipes[1]->fds[1], "x", 1), ssize_t(1));
    QCOMPARE(::write(pipes[2]->fds[1], "x", 1), ssize_t(1));
    QTRY_COMPARE(answer, 1);
    QTRY_VERIFY(hanging[2].Ready());
    // The call is finished by now, so a callback wrongly queued for it gets its chance to run
    // before the check.
    QCoreApplication::processEvents();
    QVERIFY(!goneCalled);
    // An answer already there still comes by the event loop, never at once.
    bool late = false;
    hanging[1].Then(&receiver, [&](IoCall<int>) { late = true; });
    QVERIFY(!late);
    QTRY_VERIFY(late);
    // Closing the writing end lets a blocked read return 0. The exchange leaves -1 behind, so the
    // Pipe destructor does not close a descriptor number that may since have been reused.
    for (auto &p : pipes)
        ::close(std::exchange(p->fds[1], -1)); // the rest end: nothing is left hanging
}

QUILLOM_TEST_MAIN(tst_FileSystem)
#include "tst_filesystem.moc"
