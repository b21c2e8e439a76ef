// The program as a whole process: where its decoding processes keep their
// temporary folders, and that they are gone however the program ends.

#include "TestApp.h"

#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

namespace {

// The decoding processes the program started.
QList<qint64> workersOf(qint64 program)
{
    QList<qint64> workers;
    const QHash<qint64, ProcessEntry> table = ProcessTable();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->parent == program && it->commandLine.contains("quillom-decoder"))
            workers << it.key();
    return workers;
}

QStringList workerFolders(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("quillom-decoder-*")},
                               QDir::Dirs | QDir::NoDotAndDotDot);
}

// Starts the program with home and its temporary folder (TMPDIR) as given.
void startViewer(QProcess &viewer, const QString &home, const QString &temp)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("TMPDIR"), temp);
    viewer.setProcessEnvironment(environment);
    viewer.start(QStringLiteral(QUILLOM_BINARY), {});
}

} // namespace

class tst_Lifecycle : public QObject
{
    Q_OBJECT
private slots:
    void temporaryFoldersGoWithTheProgram_data();
    void temporaryFoldersGoWithTheProgram();
    void foldersOfEndedProgramsGoAtStart();
};

void tst_Lifecycle::temporaryFoldersGoWithTheProgram_data()
{
    QTest::addColumn<QString>("tmpdir"); // "fresh", "missing" or "unwritable"
    QTest::addColumn<int>("signal");
    QTest::newRow("TERM, as at logout") << QStringLiteral("fresh") << int(SIGTERM);
    QTest::newRow("INT, as Ctrl+C") << QStringLiteral("fresh") << int(SIGINT);
    QTest::newRow("TMPDIR missing") << QStringLiteral("missing") << int(SIGTERM);
    QTest::newRow("TMPDIR not a folder") << QStringLiteral("file") << int(SIGTERM);
}

void tst_Lifecycle::temporaryFoldersGoWithTheProgram()
{
    QFETCH(QString, tmpdir);
    QFETCH(int, signal);
    QTemporaryDir home, temp;
    QString chosen = temp.path();
    if (tmpdir == u"missing") {
        chosen = temp.filePath(QStringLiteral("gone/away"));
    } else if (tmpdir == u"file") {
        chosen = temp.filePath(QStringLiteral("plain"));
        QFile plain(chosen);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    QProcess viewer;
    // Started in the folder it shows, where nothing of its own may land.
    viewer.setWorkingDirectory(home.path());
    startViewer(viewer, home.path(), chosen);
    QVERIFY(viewer.waitForStarted());
    // Its workers start once the window is painted: a spare and one more.
    QTRY_VERIFY_WITH_TIMEOUT(workersOf(viewer.processId()).size() >= 2, 20000);
    const QString where = tmpdir == u"fresh" ? temp.path() : QStringLiteral("/tmp");
    const QString mine = QStringLiteral("quillom-decoder-%1-*").arg(viewer.processId());
    QTRY_COMPARE(QDir(where).entryList({mine}, QDir::Dirs).size(), 2);
    QCOMPARE(workerFolders(home.path()), QStringList());

    ::kill(pid_t(viewer.processId()), signal);
    QVERIFY(viewer.waitForFinished(15000));
    QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QDir(where).entryList({mine}, QDir::Dirs), QStringList());
    QCOMPARE(workerFolders(home.path()), QStringList());
    // A clean end says nothing.
    const QByteArray said = viewer.readAllStandardError();
    QVERIFY2(!said.contains("QTemporaryDir") && !said.contains("Unable to remove"), said);
}

void tst_Lifecycle::foldersOfEndedProgramsGoAtStart()
{
    // A program killed before it could clean up left its workers' folders.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    QVERIFY(ended.waitForFinished());
    QTemporaryDir home, temp;
    const QString stale = QStringLiteral("quillom-decoder-%1-AbCdEf").arg(endedPid);
    // A running program's own: it is still at work in it.
    const QString running =
        QStringLiteral("quillom-decoder-%1-GhIjKl").arg(QCoreApplication::applicationPid());
    for (const QString &name : {stale, running}) {
        QVERIFY(QDir(temp.path()).mkpath(name + QStringLiteral("/inside")));
        QFile left(temp.filePath(name + QStringLiteral("/inside/pixels")));
        QVERIFY(left.open(QIODevice::WriteOnly));
    }
    QProcess viewer;
    startViewer(viewer, home.path(), temp.path());
    QVERIFY(viewer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(temp.filePath(stale)), 20000);
    QVERIFY(QFileInfo::exists(temp.filePath(running + QStringLiteral("/inside/pixels"))));
    viewer.terminate();
    QVERIFY(viewer.waitForFinished(15000));
}

QUILLOM_TEST_MAIN(tst_Lifecycle)
#include "tst_lifecycle.moc"
