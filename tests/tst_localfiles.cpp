// The page server on its own, without the engine: it answers the page's own
// files and nothing else, to this program only, and no other local process
// can crowd it out or hold it up.

#include "TestApp.h"
#include "TestSupport.h"

#include "LocalFiles.h"
#include "StallingFs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a client got: everything the server sent before it closed, or what
// had come by the time limit.
struct Reply
{
    QByteArray bytes;
    bool closed = false;
    QByteArray status() const { return bytes.left(bytes.indexOf("\r\n")); }
    QByteArray body() const { return bytes.mid(bytes.indexOf("\r\n\r\n") + 4); }
};

Reply exchange(quint16 port, const QByteArray &request, int ms = 10000)
{
    QTcpSocket socket;
    Reply reply;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply.bytes += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { reply.closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    (void)QTest::qWaitFor([&] { return reply.closed; }, ms);
    return reply;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

// Another local process that opens count connections to port at once and
// holds them, sending each the given bytes, until it is killed; run as the
// user uid when that is not this process's.
pid_t flood(quint16 port, int count, const QByteArray &bytes, uid_t uid, gid_t gid)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (uid != ::getuid() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
        ::_exit(1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only system calls here: the child of a process with threads.
    static int fds[4096];
    count = std::min(count, 4096);
    for (int i = 0; i < count; ++i) {
        fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // Non-blocking: it is under way, and the rounds below find it up.
        (void)::connect(fds[i], reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    // Every connection writes once it is up, again and again.
    for (int round = 0; round < 600; ++round) {
        for (int i = 0; i < count && !bytes.isEmpty(); ++i)
            (void)!::send(fds[i], bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        ::usleep(100000);
    }
    ::_exit(0);
}

} // namespace

class tst_LocalFiles : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void answers_data();
    void answers();
    void largeFileWhole();
    void leftPageServesNothing();
    void slowHeadersDropped_data();
    void slowHeadersDropped();
    void floodLeavesPageServed_data();
    void floodLeavesPageServed();
    void stalledReadHoldsNothingUp();
    void onlyThisProgramServed_data();
    void onlyThisProgramServed();
    void dotNamesRefused_data();
    void dotNamesRefused();
    void pictureNamesNeverPages_data();
    void pictureNamesNeverPages();

private:
    QUrl serve(const QString &name);
    // What names the page's folder in its URL: the token and the folder's
    // path, for requests written as "/TOKEN/name".
    static QByteArray tokenAndFolder(const QUrl &page)
    {
        const QByteArray path = page.path(QUrl::FullyEncoded).toLatin1();
        return path.mid(1, path.lastIndexOf('/') - 1);
    }
    QByteArray get(const QUrl &url, const QByteArray &method = "GET") const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LocalFiles> m_files;
    QByteArray m_big;
};

void tst_LocalFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QDir dir(m_dir->path());
    QVERIFY(dir.mkdir("site") && dir.mkdir("site/sub") && dir.mkdir("outside"));
    QVERIFY(writeFile(m_dir->filePath("site/page.html"), "<!DOCTYPE html><title>страница</title>"));
    QVERIFY(writeFile(m_dir->filePath("site/sub/style.css"), "p { color: red }"));
    QVERIFY(writeFile(m_dir->filePath("outside/secret.txt"), "SECRET"));
    QVERIFY(QFile::link(m_dir->filePath("outside/secret.txt"), m_dir->filePath("site/link.txt")));
    QVERIFY(::mkfifo(QFile::encodeName(m_dir->filePath("site/fifo")).constData(), 0600) == 0);
    m_big.resize(3 * 1024 * 1024 + 17);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(m_big.data()), m_big.size() / 4);
    QVERIFY(writeFile(m_dir->filePath("site/big.bin"), m_big));
    m_files = std::make_unique<LocalFiles>(nullptr);
    QVERIFY(m_files->isListening());
}

void tst_LocalFiles::cleanup()
{
    m_files.reset();
    m_dir.reset();
}

QUrl tst_LocalFiles::serve(const QString &name)
{
    std::optional<QUrl> got;
    const QString path = QDir::isAbsolutePath(name) ? name : m_dir->filePath(name);
    m_files->serve(QFile::encodeName(path), [&](const QUrl &url) { got = url; });
    (void)QTest::qWaitFor([&] { return got.has_value(); }, 5000);
    return got.value_or(QUrl());
}

QByteArray tst_LocalFiles::get(const QUrl &url, const QByteArray &method) const
{
    return method + " " + url.path(QUrl::FullyEncoded).toLatin1() +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(url.port()) + "\r\n\r\n";
}

void tst_LocalFiles::answers_data()
{
    // TOKEN stands for the page's folder as its URL names it.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status"); // empty: closed without a word
    QTest::addColumn<QByteArray>("body");

    const QByteArray host = "\r\nHost: 127.0.0.1:PORT\r\n\r\n";
    QTest::newRow("the page") << "GET /TOKEN/page.html HTTP/1.1" + host << QByteArray("200 OK")
                              << QByteArray("<!DOCTYPE html><title>страница</title>");
    QTest::newRow("a file below, with a query")
        << "GET /TOKEN/sub/style.css?v=2 HTTP/1.1" + host << QByteArray("200 OK")
        << QByteArray("p { color: red }");
    QTest::newRow("head") << "HEAD /TOKEN/page.html HTTP/1.1" + host << QByteArray("200 OK")
                          << QByteArray();
    QTest::newRow("missing") << "GET /TOKEN/none.html HTTP/1.1" + host
                             << QByteArray("404 Not Found") << QByteArray();
    QTest::newRow("up and out") << "GET /TOKEN/../outside/secret.txt HTTP/1.1" + host
                                << QByteArray("403 Forbidden") << QByteArray();
    QTest::newRow("link out") << "GET /TOKEN/link.txt HTTP/1.1" + host
                              << QByteArray("403 Forbidden") << QByteArray();
    QTest::newRow("not a regular file")
        << "GET /TOKEN/fifo HTTP/1.1" + host << QByteArray("403 Forbidden") << QByteArray();
    QTest::newRow("another host") << QByteArray("GET /TOKEN/page.html HTTP/1.1\r\nHost: "
                                                "evil.example:80\r\n\r\n")
                                  << QByteArray("403 Forbidden") << QByteArray();
    QTest::newRow("another token")
        << "GET /0123456789abcdef0123456789abcdef/page.html HTTP/1.1" + host << QByteArray()
        << QByteArray();
    QTest::newRow("another method")
        << "POST /TOKEN/page.html HTTP/1.1" + host << QByteArray() << QByteArray();
}

void tst_LocalFiles::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    const QUrl page = serve("site/page.html");
    QVERIFY(page.isValid());
    const QByteArray token = tokenAndFolder(page);
    request.replace("TOKEN", token).replace("PORT", QByteArray::number(page.port()));
    const Reply reply = exchange(quint16(page.port()), request);
    QVERIFY(reply.closed);
    if (status.isEmpty()) {
        QCOMPARE(reply.bytes, QByteArray());
        return;
    }
    QCOMPARE(reply.status(), "HTTP/1.1 " + status);
    QCOMPARE(reply.body(), body);
    QVERIFY(reply.bytes.contains("Content-Security-Policy: sandbox"));
}

void tst_LocalFiles::largeFileWhole()
{
    // Sent in pieces as the client takes them, every byte in order.
    const QUrl page = serve("site/page.html");
    const QUrl big = page.resolved(QUrl("big.bin"));
    const Reply reply = exchange(quint16(page.port()), get(big));
    QCOMPARE(reply.status(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(reply.bytes.contains("Content-Length: " + QByteArray::number(m_big.size())));
    QVERIFY(reply.body() == m_big);
}

void tst_LocalFiles::leftPageServesNothing()
{
    // Its URLs, even those being answered, stop working once the page is left.
    const QUrl page = serve("site/page.html");
    m_files->forget();
    QCOMPARE(exchange(quint16(page.port()), get(page)).bytes, QByteArray());

    const QUrl next = serve("site/sub/style.css");
    QCOMPARE(exchange(quint16(page.port()), get(page)).bytes, QByteArray());
    QCOMPARE(exchange(quint16(next.port()), get(next)).body(), QByteArray("p { color: red }"));

    // A missing page is said at once.
    QVERIFY(!serve("site/none.html").isValid());
}

void tst_LocalFiles::slowHeadersDropped_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("the page's first line only") << QByteArray("GET /TOKEN/page.html HTTP/1.1\r\n");
}

void tst_LocalFiles::slowHeadersDropped()
{
    // A client that never finishes its request is not waited for.
    QFETCH(QByteArray, sent);
    const QUrl page = serve("site/page.html");
    m_files->setHeaderTimeout(300);
    sent.replace("TOKEN", tokenAndFolder(page));
    QElapsedTimer clock;
    clock.start();
    const Reply reply = exchange(quint16(page.port()), sent, 5000);
    QVERIFY(reply.closed);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_files->connectionCount(), 0);
}

void tst_LocalFiles::floodLeavesPageServed_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("stranger"); // from another user
    QTest::newRow("silent connections") << QByteArray() << false;
    QTest::newRow("a request that never ends") << QByteArray("GET / HTTP/1.1\r\nX: ") << false;
    QTest::newRow("another user's silent connections") << QByteArray() << true;
}

void tst_LocalFiles::floodLeavesPageServed()
{
    // A child process holds a thousand connections: the server keeps few
    // descriptors, and the page's own requests are still answered. Another
    // user's connections are not kept at all.
    QFETCH(QByteArray, sent);
    QFETCH(bool, stranger);
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (stranger) {
        const passwd *nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            QSKIP("only root can run a process as another user");
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    const QUrl page = serve("site/page.html");
    const int before = openDescriptors();
    const pid_t flooder = flood(quint16(page.port()), 1000, sent, uid, gid);
    QVERIFY(flooder > 0);
    const auto stop = qScopeGuard([flooder] {
        ::kill(flooder, SIGKILL);
        ::waitpid(flooder, nullptr, 0);
    });
    int most = 0;
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(100);
        most = std::max(most, openDescriptors() - before);
    }
    QVERIFY2(most <= (stranger ? 8 : LocalFiles::MaxConnections + 8),
             qPrintable(QString::number(most)));
    for (int i = 0; i < 5; ++i) {
        const Reply reply = exchange(quint16(page.port()), get(page), 5000);
        QCOMPARE(reply.body(), QByteArray("<!DOCTYPE html><title>страница</title>"));
    }
}

void tst_LocalFiles::stalledReadHoldsNothingUp()
{
    // A file on a disk that does not answer for five seconds: the program
    // goes on, the page's other files are served, and the engine soon hears
    // that this one failed.
    if (const QString why = StallingFs::Unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    StallingFs fs(5000);
    for (const char *name : {"slow.txt", "good.txt", "page.html"}) {
        QFile file(QFile::decodeName(fs.Backing() + '/' + name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name == QByteArray("page.html") ? "<!DOCTYPE html><title>page</title>" : name);
    }
    QVERIFY(fs.Mount());
    fs.Stall("/slow.txt");

    m_files->setCallTimeout(1000);
    const QUrl page = serve(QFile::decodeName(fs.Root() + "/page.html"));
    QVERIFY(page.isValid());
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(10);
    QTcpSocket slow;
    bool slowClosed = false;
    QByteArray slowBytes;
    QObject::connect(&slow, &QTcpSocket::readyRead, [&] { slowBytes += slow.readAll(); });
    QObject::connect(&slow, &QTcpSocket::disconnected, [&] { slowClosed = true; });
    slow.connectToHost(QHostAddress::LocalHost, quint16(page.port()));
    slow.write(get(page.resolved(QUrl("slow.txt"))));
    QTest::qWait(300);
    for (const char *name : {"good.txt", "page.html"}) {
        const Reply good = exchange(quint16(page.port()), get(page.resolved(QUrl(name))), 3000);
        QCOMPARE(good.status(), QByteArray("HTTP/1.1 200 OK"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(slowClosed, 3000);
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(slowBytes, QByteArray());
    QVERIFY2(longest < 500, qPrintable(QString::number(longest)));
}

void tst_LocalFiles::onlyThisProgramServed_data()
{
    // How the client is started: as another user, as this user but outside
    // this program (a new session whose parent has gone), or as this
    // program's child.
    QTest::addColumn<QStringList>("launcher");
    QTest::addColumn<bool>("served");
    QTest::newRow("another user") << QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup",
                                                 "--clear-groups"}
                                  << false;
    QTest::newRow("this user, another program") << QStringList{"setsid", "--fork"} << false;
    QTest::newRow("a child of this program") << QStringList{"env"} << true;
}

void tst_LocalFiles::onlyThisProgramServed()
{
    // Another process that has the page's URL, token and all, gets nothing,
    // while this program gets the same file from the same URL.
    QFETCH(QStringList, launcher);
    QFETCH(bool, served);
    if (launcher.first() == "setpriv" && ::geteuid() != 0)
        QSKIP("only root can run a process as another user");
    for (const QString &program : {launcher.first(), QStringLiteral("bash")})
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + " is not installed"));
    const QUrl page = serve("site/page.html");
    QVERIFY(page.isValid());
    const QByteArray request = get(page);
    const QByteArray body = "<!DOCTYPE html><title>страница</title>";

    // The client's own folder, open to whichever user it runs as.
    QTemporaryDir mailbox;
    QVERIFY(
        QFile::setPermissions(mailbox.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther));
    // Waits for "go", so that a client started in a new session has lost its
    // parent (this process's child) before it connects.
    const QString client = QStringLiteral(R"(
        trap "" PIPE
        while [ ! -e "$3/go" ]; do sleep 0.05; done
        exec 3<>"/dev/tcp/127.0.0.1/$1" || { echo unreached >"$3/done"; exit; }
        printf %s "$2" >&3
        cat <&3 >"$3/reply" 2>/dev/null
        echo connected >"$3/done"
    )");
    QProcess process;
    process.start(launcher.first(),
                  launcher.mid(1) + QStringList{"bash", "-c", client, "client",
                                                QString::number(page.port()),
                                                QString::fromLatin1(request), mailbox.path()});
    QVERIFY(process.waitForStarted());
    if (launcher.contains("--fork"))
        QVERIFY(process.waitForFinished());
    QVERIFY(writeFile(mailbox.filePath("go"), {}));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mailbox.filePath("done")), 10000);
    QFile done(mailbox.filePath("done")), reply(mailbox.filePath("reply"));
    QVERIFY(done.open(QIODevice::ReadOnly) && reply.open(QIODevice::ReadOnly));
    QCOMPARE(done.readAll(), QByteArray("connected\n"));
    QCOMPARE(reply.readAll().contains(body), served);
    process.waitForFinished();

    const Reply own = exchange(quint16(page.port()), request);
    QCOMPARE(own.status(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(own.body(), body);
}

void tst_LocalFiles::dotNamesRefused_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("file"); // beside the page
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("a dotfile") << "site/page.html" << QByteArray(".secret")
                               << QByteArray("403 Forbidden");
    QTest::newRow("in a dot-folder")
        << "site/page.html" << QByteArray(".hidden/file.txt") << QByteArray("403 Forbidden");
    QTest::newRow("a link to a dotfile")
        << "site/page.html" << QByteArray("notes.txt") << QByteArray("403 Forbidden");
    QTest::newRow("a link to a dot-folder")
        << "site/page.html" << QByteArray("shown/file.txt") << QByteArray("403 Forbidden");
    QTest::newRow("a dot-folder named in escapes")
        << "site/page.html" << QByteArray("%2Ehidden/file.txt") << QByteArray("403 Forbidden");
    // Only what lies below the page's folder counts.
    QTest::newRow("the page's folder in a dot-folder")
        << ".config/site/page.html" << QByteArray("page.html") << QByteArray("200 OK");
    // The user chose it: that one dotfile is served, and nothing beside it.
    QTest::newRow("the page a dotfile itself")
        << "site/.page.html" << QByteArray(".page.html") << QByteArray("200 OK");
    QTest::newRow("a dotfile beside a dotfile page")
        << "site/.page.html" << QByteArray(".secret") << QByteArray("403 Forbidden");
}

void tst_LocalFiles::dotNamesRefused()
{
    QFETCH(QString, page);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, status);
    QDir dir(m_dir->path());
    QVERIFY(dir.mkdir("site/.hidden") && dir.mkpath(".config/site"));
    QVERIFY(writeFile(m_dir->filePath("site/.secret"), "SECRET"));
    QVERIFY(writeFile(m_dir->filePath("site/.hidden/file.txt"), "SECRET"));
    QVERIFY(writeFile(m_dir->filePath(".config/site/page.html"), "<p>page"));
    QVERIFY(writeFile(m_dir->filePath("site/.page.html"), "<p>page"));
    QVERIFY(QFile::link(".secret", m_dir->filePath("site/notes.txt")));
    QVERIFY(QFile::link(".hidden", m_dir->filePath("site/shown")));

    const QUrl url = serve(page);
    QVERIFY(url.isValid());
    const QByteArray token = tokenAndFolder(url);
    const Reply reply = exchange(quint16(url.port()),
                                 "GET /" + token + "/" + file + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     QByteArray::number(url.port()) + "\r\n\r\n");
    QCOMPARE(reply.status(), "HTTP/1.1 " + status);
    QVERIFY(!reply.body().contains("SECRET"));
}

void tst_LocalFiles::pictureNamesNeverPages_data()
{
    // What a file named as a picture holds, and the type it is served as.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("target"); // name is a link to it, if given
    const QByteArray html = "<!DOCTYPE html><script>fetch('http://127.0.0.1:9/')</script>";
    QTest::newRow("HTML") << "IMG_0007.jpg" << html << QByteArray("text/plain;charset=utf-8")
                          << QString();
    QTest::newRow("HTML, any case")
        << "IMG_0008.JpG" << html << QByteArray("text/plain;charset=utf-8") << QString();
    QTest::newRow("SVG with a script")
        << "logo.ico" << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'><script/></svg>")
        << QByteArray("text/plain;charset=utf-8") << QString();
    QTest::newRow("XHTML") << "scan.tiff"
                           << QByteArray("<?xml version='1.0'?><html "
                                         "xmlns='http://www.w3.org/1999/xhtml'></html>")
                           << QByteArray("text/plain;charset=utf-8") << QString();
    QTest::newRow("HTML after a byte-order mark")
        << "a.gif"
        << "\xEF\xBB\xBF" + html << QByteArray("text/plain") << QString();
    QTest::newRow("a PDF") << "b.bmp" << QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n\0\0", 17)
                           << QByteArray("text/plain;charset=windows-1251") << QString();
    QTest::newRow("a picture") << "c.png" << pngBytes() << QByteArray("image/png") << QString();
    QTest::newRow("a picture under another picture's name")
        << "d.tga" << pngBytes() << QByteArray("image/png") << QString();
    // A link's name counts as much as its target's.
    QTest::newRow("a link named as a picture, to a page")
        << "photo.png" << html << QByteArray("text/plain;charset=utf-8") << "real.html";
    QTest::newRow("a link named as a page, to a picture's name")
        << "view.html" << html << QByteArray("text/plain;charset=utf-8") << "real.jpg";
    // Other names keep their types.
    QTest::newRow("a page") << "page.htm" << html << QByteArray("text/html;charset=utf-8")
                            << QString();
    QTest::newRow("a drawing") << "e.svg" << QByteArray("<svg></svg>")
                               << QByteArray("image/svg+xml;charset=utf-8") << QString();
}

void tst_LocalFiles::pictureNamesNeverPages()
{
    // A picture's name never makes a document a script can run in, whatever
    // the file holds; a picture's own bytes are served as that picture.
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, type);
    QFETCH(QString, target);
    if (target.isEmpty()) {
        QVERIFY(writeFile(m_dir->filePath("site/" + name), content));
    } else {
        QVERIFY(writeFile(m_dir->filePath("site/" + target), content));
        QVERIFY(QFile::link(target, m_dir->filePath("site/" + name)));
    }
    const QUrl page = serve("site/page.html");
    const Reply reply = exchange(quint16(page.port()), get(page.resolved(QUrl(name))));
    QCOMPARE(reply.status(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY2(reply.bytes.contains("\r\nContent-Type: " + type + "\r\n"), reply.bytes.left(200));
    QCOMPARE(reply.body(), content);
}

QUILLOM_TEST_MAIN(tst_LocalFiles)
#include "tst_localfiles.moc"
