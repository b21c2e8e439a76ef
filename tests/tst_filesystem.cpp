// Path text, wildcard masks, drives and directory reading.

#include "Exceptions.h"
#include "FileSystem.h"
#include "PathText.h"
#include "TestApp.h"

#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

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
};

void tst_FileSystem::pathTextRoundTrips_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("validUtf8");
    QTest::newRow("ascii") << QByteArray("/home/u/cat.jpg") << true;
    QTest::newRow("cyrillic") << QByteArray("/home/u/фото.jpg") << true;
    QTest::newRow("four-byte") << QByteArray("/x/\xF0\x9F\x98\x80.png") << true;
    QTest::newRow("url characters") << QByteArray("/x/a#b%20c?d e.jpg") << true;
    QTest::newRow("latin-1") << QByteArray("/x/caf\xE9.jpg") << false;
    QTest::newRow("lone continuation") << QByteArray("/x/\x80\xBF.gif") << false;
    QTest::newRow("overlong slash") << QByteArray("/x/\xC0\xAF.gif") << false;
    QTest::newRow("encoded surrogate") << QByteArray("/x/\xED\xA0\x80.gif") << false;
    QTest::newRow("truncated at end") << QByteArray("/x/a\xE2\x82") << false;
    QTest::newRow("windows-1251") << QByteArray("/x/\xF4\xEE\xF2\xEE.bmp") << false;
}

void tst_FileSystem::pathTextRoundTrips()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, validUtf8);
    const QString text = PathFromBytes(bytes);
    QCOMPARE(PathToBytes(text), bytes);
    const QString shown = PathForDisplay(text);
    QCOMPARE(shown.contains(QChar(0xFFFD)), !validUtf8);
    if (validUtf8)
        QCOMPARE(text, QString::fromUtf8(bytes));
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
    QCOMPARE(TWildcard(pattern).Matches(name.toCaseFolded()), matches);
}

void tst_FileSystem::maskKeepsItsBlanks()
{
    const QStringList pieces =
        SplitMask("*.jpg; *.bmp; *.gif; *.wmf; *.tiff; *.emf; *.pcx; *.png; *.tga; *.ico");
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
    QTest::newRow("dot-dot stays on the drive path")
        << "C:\\pics\\..\\x" << QByteArray("/srv/home/x");
    QTest::newRow("D") << "D:\\" << QByteArray("/");
    QTest::newRow("absolute") << "/usr//share/./x/" << QByteArray("/usr/share/x");
}

void tst_FileSystem::resolveDrivePaths()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, expected);
    TDrives::SetTable({{u'C', "/srv/home", {}, "/srv/home"}, {u'D', "/", {}, "/"}});
    QCOMPARE(TDrives::Resolve(path), expected);
    TDrives::SetTable({});
}

void tst_FileSystem::unknownDriveFails()
{
    TDrives::SetTable({{u'C', "/srv/home", {}, "/srv/home"}});
    QVERIFY_THROWS_EXCEPTION(EInOutError, TDrives::Resolve("Q:\\"));
    TDrives::SetTable({});
}

void tst_FileSystem::driveOfPath()
{
    TDrives::SetTable(
        {{u'C', "/srv/home", {}, {}}, {u'D', "/", {}, {}}, {u'E', "/srv/home2", {}, {}}});
    QCOMPARE(TDrives::IndexOf("/srv/home"), 0);
    QCOMPARE(TDrives::IndexOf("/srv/home/x"), 0);
    QCOMPARE(TDrives::IndexOf("/srv/home2/x"), 2); // a longer root, not a prefix of a name
    QCOMPARE(TDrives::IndexOf("/srv/homework"), 1);
    TDrives::SetTable({});
    // The real table starts with the home directory, then the root.
    QVERIFY(TDrives::Table().size() >= 2);
    QCOMPARE(TDrives::Table()[0].letter, u'C');
    QCOMPARE(TDrives::Table()[1].root, QByteArray("/"));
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
    QCOMPARE(JoinPath(dir, "cat.jpg"), expected);
}

void tst_FileSystem::sortNames()
{
    QStringList names{"img10.png", "b.png", "IMG2.png", "A.png", "img1.png"};
    SortNames(names);
    QCOMPARE(names, (QStringList{"A.png", "b.png", "img1.png", "IMG2.png", "img10.png"}));
}

void tst_FileSystem::readDirectoryKinds()
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(dir.path());
    QFile(dir.filePath("plain.jpg")).open(QIODevice::WriteOnly);
    QFile(dir.filePath(".hidden.jpg")).open(QIODevice::WriteOnly);
    QVERIFY(QDir(dir.path()).mkdir("sub.jpg"));
    QVERIFY(::mkfifo((d + "/pipe.jpg").constData(), 0600) == 0);
    QVERIFY(::symlink("plain.jpg", (d + "/link.jpg").constData()) == 0);
    QVERIFY(::symlink("sub.jpg", (d + "/linkdir").constData()) == 0);
    QVERIFY(::symlink("nowhere", (d + "/dangling.jpg").constData()) == 0);

    QMap<QByteArray, EntryKind> kinds;
    for (const DirEntry &e : ReadDirectory(d))
        kinds.insert(e.name, e.kind);
    QCOMPARE(kinds.size(), 6);
    QVERIFY(!kinds.contains(".hidden.jpg"));
    QCOMPARE(kinds["plain.jpg"], EntryKind::File);
    QCOMPARE(kinds["link.jpg"], EntryKind::File);
    QCOMPARE(kinds["sub.jpg"], EntryKind::Directory);
    QCOMPARE(kinds["linkdir"], EntryKind::Directory);
    QCOMPARE(kinds["pipe.jpg"], EntryKind::Other);
    QCOMPARE(kinds["dangling.jpg"], EntryKind::Other);
}

void tst_FileSystem::readMissingDirectoryFails()
{
    QTemporaryDir dir;
    try {
        ReadDirectory(QFile::encodeName(dir.filePath("gone")));
        QFAIL("no exception");
    } catch (const EInOutError &e) {
        QVERIFY2(e.Message().contains("gone"), qPrintable(e.Message()));
    }
}

void tst_FileSystem::currentDirFollows()
{
    QTemporaryDir dir;
    const QByteArray d = QFile::encodeName(QDir(dir.path()).canonicalPath());
    SetCurrentDir(d);
    QCOMPARE(GetCurrentDir(), d);
    QVERIFY_THROWS_EXCEPTION(EInOutError, SetCurrentDir(d + "/missing"));
    QCOMPARE(GetCurrentDir(), d);
    QFile(dir.filePath("HELP.txt")).open(QIODevice::WriteOnly);
    QVERIFY(FileExists("HELP.txt"));
    QVERIFY(!FileExists("."));
    QVERIFY(!FileExists("nothing.txt"));
}

QUILLOM_TEST_MAIN(tst_FileSystem)
#include "tst_filesystem.moc"
