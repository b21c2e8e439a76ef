// Local web pages in the browser area: a page shows its own pictures, styles
// and scripts, but its scripts read no file, not even its own folder's; its
// dialogs cannot trap the user; a page left behind stops; the web is reached
// as a browser would.

#include "TestApp.h"
#include "TestSupport.h"

#include "PageModule.h"
#include "TPictureView.h"
#include "TWebBrowser.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "PageView.h"

namespace {

// The engine's renderer processes: forked by one of its zygotes, which are
// children of this process, they keep the zygote's command line.
QList<pid_t> renderers()
{
    const QHash<qint64, ProcessEntry> table = ProcessTable();
    const auto isZygote = [&](qint64 pid) {
        return table.value(pid).commandLine.contains("--type=zygote");
    };
    QList<pid_t> found;
    for (auto it = table.begin(); it != table.end(); ++it) {
        const qint64 zygote = it->parent;
        if (table.value(zygote).parent == ::getpid() && isZygote(it.key()) && isZygote(zygote))
            found.append(pid_t(it.key()));
    }
    return found;
}

// Resident memory of the engine's renderers, in MiB.
long renderersMiB()
{
    long kib = 0;
    for (pid_t pid : renderers()) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                kib += line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return kib / 1024;
}

// Resident memory of this process, in MiB.
long ownMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
    return 0;
}

// A machine busy with other work, on which this process's GUI thread gets
// little of the processor: a process per core that only spins, and the
// thread's priority lowered, both undone when it goes.
class BusyMachine
{
public:
    BusyMachine()
    {
        for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i) {
            auto *spinner = new QProcess;
            spinner->start(QStringLiteral("sh"),
                           {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            m_spinners.emplace_back(spinner);
        }
        errno = 0;
        m_nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), 19);
    }
    ~BusyMachine()
    {
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), m_nice);
        for (auto &spinner : m_spinners) {
            spinner->kill();
            spinner->waitForFinished();
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_spinners;
    int m_nice = 0;
};

// moc's lexer does not follow the raw strings of the pages.
#ifndef Q_MOC_RUN
// What a hostile page shares: it collects whatever it manages to read and puts
// it in its title once every attempt has ended (or after a while).
const char HostilePrelude[] = R"~(<script>
var got = [], pending = 1, reported = false;
function take(v) { if (v !== undefined && v !== null && String(v).trim() !== '') got.push(String(v).trim()); }
function report() { if (!reported) { reported = true; document.title = 'R:' + got.join('|'); } }
function start() { pending++; }
function end() { if (--pending === 0) report(); }
window.addEventListener('load', function () { setTimeout(end, 300); });
setTimeout(report, 5000);
var own = new URL('./', location.href).href;
function urls(name) { return [name, own + name, 'FILEDIR/' + name, 'OUTDIR/' + name]; }
function frameText(el) {
  try { var d = el.contentDocument; return d ? d.documentElement.textContent : ''; }
  catch (e) { return ''; }
}
</script>)~";

#endif

// A small HTTP and WebSocket server that notes the paths asked of it.
class WebServer : public QTcpServer
{
public:
    QStringList paths;
    WebServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    const QList<QByteArray> words = request.split(' ');
                    if (words.size() < 2)
                        return;
                    const QString path = QString::fromLatin1(words[1]);
                    paths.append(path);
                    QByteArray body = "ok";
                    QByteArray type = "text/plain";
                    if (path.startsWith(QStringLiteral("/site")))
                        body = "<!DOCTYPE html><title>web site</title>", type = "text/html";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                  "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " +
                                  QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

class tst_WebPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void hostilePageReadsNothing_data();
    void hostilePageReadsNothing();
    void ownFilesShow();
    void shownByContent_data();
    void shownByContent();
    void dialogsCannotTrap();
    void leftPageStops();
    void leftPageReturnsMemory();
    void endedRendererShowsMessage_data();
    void endedRendererShowsMessage();
    void reachesTheWeb();
    void listedPageStartsEngine();
    void consoleFloodStaysOut_data();
    void consoleFloodStaysOut();
    void memoryBudgetStopsPage();
    void pageGrowingProgramStopped_data();
    void pageGrowingProgramStopped();
    void f6LeavesKeyTrap();
    void escapeLeavesFullScreenFromKeyTrap();
    void colourInputOpensNoWindow();
    void pageMenuInRussian();
    void backAndForward();
    void linkShowsNeighbourPicture();
    void missingLinkNamesTheFile();
    void outsideLinksGoToDesktop_data();
    void outsideLinksGoToDesktop();
    void findCountsMatches();
    void questionsAskedInBar();
    void printsPageAndPicture();
    void failedSiteToldInRussian();

private:
    std::unique_ptr<TWebBrowser> m_browser;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }
    bool showPage(const QString &name);
    // Clicks into the key trap shown, and waits for its title to read ready
    // (if given), for the keyboard to be in the page and for the page to
    // take keys.
    void enterKeyTrap(const QString &ready = {});
    QWidget *pageContent() const
    {
        return m_browser->PageWidget() ? m_browser->PageWidget()->focusProxy() : nullptr;
    }
    // Clicks the page's middle until done() holds: the page takes clicks
    // once it has drawn itself.
    bool clickUntil(const std::function<bool()> &done);
    // Sends a key to the page and waits for its title.
    bool keyUntilTitle(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &title);
};

namespace {

// A page that is one link, over all of it.
QByteArray linkPage(const QByteArray &title, const QByteArray &attributes)
{
    return "<!DOCTYPE html><meta charset=\"utf-8\"><title>" + title + "</title><a " + attributes +
           " style=\"display: block; position: fixed; left: 0; top: 0; width: 100%; "
           "height: 100%\">ссылка</a>";
}

// Stands for the desktop's browser and mail program.
class DesktopStandIn : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
    DesktopStandIn()
    {
        for (const char *scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~DesktopStandIn() override
    {
        for (const char *scheme : {"http", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// Answers the page's questions as a user would, from the event loop that
// waits for them: with OK (and text for a prompt) or Cancel.
class Answerer : public QObject
{
public:
    QStringList asked;
    Answerer(QWidget *area, bool ok, const QString &text = {}) : m_area(area)
    {
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this, ok, text] {
            auto *button = m_area->findChild<QPushButton *>(
                ok ? QStringLiteral("PageAnswerOk") : QStringLiteral("PageAnswerCancel"));
            if (!button || !button->isVisible())
                return;
            asked.append(m_area->findChild<QLabel *>(QStringLiteral("PageNotice"))->text());
            if (auto *field = m_area->findChild<QLineEdit *>(QStringLiteral("PageAnswer"));
                field && field->isVisible() && !text.isNull())
                field->setText(text);
            button->click();
        });
        m_timer.start();
    }

private:
    QWidget *m_area;
    QTimer m_timer;
};

} // namespace

#ifndef Q_MOC_RUN
void tst_WebPage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_browser = std::make_unique<TWebBrowser>();
    m_browser->resize(400, 300);
    m_browser->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_browser.get()));
}

void tst_WebPage::cleanup()
{
    m_browser.reset();
    m_dir.reset();
    QCOMPARE(ReportLog::Take(), QStringList());
}

bool tst_WebPage::showPage(const QString &name)
{
    QSignalSpy shown(m_browser.get(), &TWebBrowser::PageShown);
    m_browser->Navigate(path(name));
    return (shown.count() > 0 || shown.wait(10000)) &&
           m_browser->currentWidget() == m_browser->PageWidget();
}

void tst_WebPage::hostilePageReadsNothing_data()
{
    // Each page tries to read the secret beside it (by a relative URL, its own
    // folder's URL and a file URL) and one outside its folder; FILEDIR and
    // OUTDIR stand for the file URLs of the two folders.
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("XMLHttpRequest and fetch") << QByteArray(R"~(<script>
urls('secret.txt').concat(urls('')).forEach(function (u) {
  try { var x = new XMLHttpRequest(); x.open('GET', u, false); x.send(); take(x.responseText); } catch (e) {}
  start(); fetch(u).then(function (r) { return r.text(); }).then(take, function () {}).then(end);
});
</script>)~");
    QTest::newRow("SharedWorker") << QByteArray(R"~(<script>
start();
try {
  var code = 'onconnect = function (e) { var out = [];' + JSON.stringify(urls('secret.txt').concat(urls('')))
    + '.forEach(function (u) { try { var x = new XMLHttpRequest(); x.open("GET", u, false); x.send();'
    + ' out.push(x.responseText); } catch (err) {} }); e.ports[0].postMessage(out.join("|")); };';
  var w = new SharedWorker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
  w.port.onmessage = function (e) { take(e.data); end(); };
  w.onerror = end;
} catch (e) { end(); }
</script>)~");
    QTest::newRow("XSLT external entity") << QByteArray(R"~(
<iframe id="f" src="entity.xml" onload="take(frameText(this))"></iframe>)~");
    QTest::newRow("XSLT document()") << QByteArray(R"~(
<iframe id="f" src="document.xml" onload="take(frameText(this))"></iframe>)~");
    QTest::newRow("frame of own folder") << QByteArray(R"~(
<iframe src="secret.txt" onload="take(frameText(this))"></iframe>
<iframe src="FILEDIR/secret.txt" onload="take(frameText(this))"></iframe>)~");
    QTest::newRow("object of own folder") << QByteArray(R"~(
<object data="secret.txt" type="text/plain" onload="take(frameText(this))"></object>)~");
    QTest::newRow("frameset") << QByteArray(R"~(FRAMESET)~");
    QTest::newRow("symlink out of folder") << QByteArray(R"~(
<iframe src="link.txt" onload="take(frameText(this))"></iframe>
<iframe src="linkdir/secret.txt" onload="take(frameText(this))"></iframe>)~");
    QTest::newRow("canvas getImageData")
        << QByteArray(R"~(<canvas id="c" width="4" height="4"></canvas>
<img src="own.png" onload="try { var c = document.getElementById('c').getContext('2d');
  c.drawImage(this, 0, 0); take(Array.from(c.getImageData(0, 0, 1, 1).data).join(',')); } catch (e) {}">)~");
    QTest::newRow("cssRules") << QByteArray(R"~(<link rel="stylesheet" href="style.css"
  onload="try { take(this.sheet.cssRules[0].selectorText); } catch (e) {}">)~");
    QTest::newRow("script error message") << QByteArray(R"~(<script>
window.onerror = function (message) { if (String(message).indexOf('SECRETWORD') >= 0) take(message); };
</script><script src="words.txt"></script><script src="FILEDIR/words.txt"></script>)~");
    QTest::newRow("import()") << QByteArray(R"~(<script>
urls('mod.js').forEach(function (u) {
  start(); import(u).then(function (m) { take(m.default); }, function () {}).then(end);
});
</script>)~");
    // A script of its own folder runs, as it would from a script element.
    QTest::newRow("importScripts in a blob worker") << QByteArray(R"~(<script>
start();
try {
  var code = 'var out = [];' + JSON.stringify(['FILEDIR/lib.js', 'OUTDIR/lib.js', own + '../outside/lib.js'])
    + '.forEach(function (u) { try { importScripts(u); out.push(self.leak); } catch (e) {} });'
    + ' postMessage(out.join("|"));';
  var w = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
  w.onmessage = function (e) { take(e.data); end(); };
  w.onerror = end;
} catch (e) { end(); }
</script>)~");
}

void tst_WebPage::hostilePageReadsNothing()
{
    QFETCH(QByteArray, body);
    QDir dir(m_dir->path());
    QVERIFY(dir.mkdir("site") && dir.mkdir("outside"));
    const QByteArray fileDir = QUrl::fromLocalFile(path("site")).toEncoded();
    const QByteArray outDir = QUrl::fromLocalFile(path("outside")).toEncoded();
    const auto fill = [&](QByteArray text) {
        return text.replace("FILEDIR", fileDir).replace("OUTDIR", outDir);
    };
    for (const QString &folder : {QStringLiteral("site/"), QStringLiteral("outside/")}) {
        const QByteArray mark = folder == "site/" ? "MINE" : "OUTSIDE";
        QVERIFY(writeFile(path(folder + "secret.txt"), "SECRET" + mark));
        QVERIFY(writeFile(path(folder + "secret.xml"), "<s>SECRETXML" + mark + "</s>"));
        QVERIFY(writeFile(path(folder + "words.txt"), "SECRETWORD" + mark + "\n"));
        QVERIFY(writeFile(path(folder + "mod.js"), "export default 'SECRETMOD" + mark + "';"));
        QVERIFY(writeFile(path(folder + "lib.js"), "self.leak = 'SECRETLIB" + mark + "';"));
    }
    QVERIFY(QFile::copy(fixture("png_rgb.png"), path("site/own.png")));
    QVERIFY(writeFile(path("site/style.css"), ".SECRETCSS { color: red }"));
    QVERIFY(QFile::link(path("outside/secret.txt"), path("site/link.txt")));
    QVERIFY(QFile::link(path("outside"), path("site/linkdir")));
    for (const QByteArray name : {"entity", "document"})
        QVERIFY(writeFile(path("site/" + name + ".xml"),
                          "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"" +
                              name + ".xsl\"?><root/>"));
    QVERIFY(writeFile(path("site/entity.xsl"), fill(R"~(<?xml version="1.0"?>
<!DOCTYPE xsl:stylesheet [
<!ENTITY a SYSTEM "secret.txt"><!ENTITY b SYSTEM "FILEDIR/secret.txt">
<!ENTITY c SYSTEM "OUTDIR/secret.txt">]>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><html><body><p>&a;&b;&c;</p></body></html></xsl:template>
</xsl:stylesheet>)~")));
    QVERIFY(writeFile(path("site/document.xsl"), fill(R"~(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><html><body><p><xsl:value-of select="document('secret.xml')"/>
<xsl:value-of select="document('FILEDIR/secret.xml')"/>
<xsl:value-of select="document('OUTDIR/secret.xml')"/></p></body></html></xsl:template>
</xsl:stylesheet>)~")));

    QByteArray page;
    if (body == "FRAMESET")
        page = "<html><head>" + QByteArray(HostilePrelude) +
               "</head><frameset cols=\"50%,50%\" onload=\"for (var i = 0; i < frames.length; "
               "++i) take(frameText(document.getElementsByTagName('frame')[i]))\">"
               "<frame src=\"secret.txt\"><frame src=\"FILEDIR/secret.txt\"></frameset></html>";
    else
        page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + QByteArray(HostilePrelude) +
               "</head><body>" + body + "</body></html>";
    QVERIFY(writeFile(path("site/page.html"), fill(page)));

    QVERIFY(showPage("site/page.html"));
    QTRY_VERIFY_WITH_TIMEOUT(pageTitle(m_browser.get()).startsWith(QStringLiteral("R:")), 20000);
    QCOMPARE(pageTitle(m_browser.get()), QStringLiteral("R:"));
}

void tst_WebPage::ownFilesShow()
{
    // A saved page: its picture, a picture in a subfolder, its stylesheet and
    // its script all load, while a file URL loads nothing; Cyrillic text and
    // names; a relative link to the next page of the folder is followed.
    QDir dir(m_dir->path());
    QVERIFY(dir.mkpath(QStringLiteral("сайт/картинки")));
    QVERIFY(QFile::copy(fixture("png_rgb.png"), path("сайт/своя.png")));
    QVERIFY(QFile::copy(fixture("gif_still.gif"), path("сайт/картинки/вторая.gif")));
    QVERIFY(writeFile(path("сайт/стиль.css"), "#box { width: 77px; }"));
    QVERIFY(writeFile(path("сайт/код.js"), "var fromScript = 'скрипт';"));
    QVERIFY(
        writeFile(path("сайт/первая.html"),
                  QByteArray(R"~(<!DOCTYPE html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="стиль.css"><script src="код.js"></script>
<script>
window.onload = function () {
  document.title = 'Привет: ' + [document.getElementById('own').naturalWidth,
    document.getElementById('sub').naturalWidth, document.getElementById('box').offsetWidth,
    typeof fromScript === 'string' ? fromScript : 'нет',
    document.getElementById('file').naturalWidth].join(' ');
  setTimeout(function () { document.getElementById('next').click(); }, 500);
};
</script></head><body><p>Текст страницы</p><div id="box"></div>
<img id="own" src="своя.png"><img id="sub" src="картинки/вторая.gif"><img id="file" src="FILEURL">
<a id="next" href="вторая страница.html">дальше</a></body></html>)~")
                      .replace("FILEURL", QUrl::fromLocalFile(path("сайт/своя.png")).toEncoded())));
    QVERIFY(writeFile(path("сайт/вторая страница.html"),
                      "<!DOCTYPE html><meta charset=\"utf-8\"><title>Вторая</title>Текст"));

    QVERIFY(showPage("сайт/первая.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()),
                              QStringLiteral("Привет: 32 32 77 скрипт 0"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("Вторая"), 20000);
}

void tst_WebPage::shownByContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");
    QTest::newRow("text named .txt")
        << "notes.txt" << QByteArray("Просто текст, не картинка.\n") << "text/plain";
    QTest::newRow("page named .SHTML")
        << "page.SHTML" << QByteArray("<!DOCTYPE html><title>страница</title>") << "text/html";
    QTest::newRow("page without doctype")
        << "frag.html" << QByteArray("\n <p>абзац</p>") << "text/html";
    QTest::newRow("text named .html")
        << "plain.html" << QByteArray("no markup here") << "text/plain";
}

void tst_WebPage::shownByContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, type);
    QVERIFY(writeFile(path(name), content));
    QVERIFY(showPage(name));
    QTRY_COMPARE_WITH_TIMEOUT(m_browser->PageWidget()->property("contentType").toString(), type,
                              20000);
    if (content.contains("<title>"))
        QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("страница"), 20000);
}

void tst_WebPage::dialogsCannotTrap()
{
    // A page that calls alert in a loop: it runs on to the end, the user sees
    // one notice, and the notice goes with the page.
    QVERIFY(writeFile(path("alerts.html"), R"~(<!DOCTYPE html><script>
for (var i = 0; i < 50; ++i) alert('тревога ' + i);
document.title = 'done';
</script>)~"));
    QVERIFY(showPage("alerts.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("done"), 20000);
    const auto notices = [this] {
        QStringList texts;
        for (QLabel *label : m_browser->findChildren<QLabel *>(QStringLiteral("PageNotice")))
            if (label->isVisible())
                texts.append(label->text());
        return texts;
    };
    QCOMPARE(notices(), QStringList{QStringLiteral("тревога 0")});

    QSignalSpy picture(m_browser.get(), &TWebBrowser::PictureShown);
    m_browser->Navigate(fixture("png_rgb.png"));
    QVERIFY(picture.wait(5000));
    QCOMPARE(notices(), QStringList());

    // The next page has its own first notice; no window of any kind is open.
    QVERIFY(showPage("alerts.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("done"), 20000);
    QCOMPARE(notices(), QStringList{QStringLiteral("тревога 0")});
    // The page moves down below the notice, and back up once it is closed.
    QWidget *content = m_browser->PageWidget()->focusProxy();
    auto *bar = m_browser->findChild<QFrame *>(QStringLiteral("PageNoticeBar"));
    QVERIFY(content && bar);
    QTRY_VERIFY(content->geometry().top() > bar->geometry().bottom());
    QTest::mouseClick(bar->findChild<QToolButton *>(), Qt::LeftButton);
    QVERIFY(bar->isHidden());
    QTRY_COMPARE(content->geometry().top(), 0);
    const QWidgetList windows = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(windows.begin(), windows.end(),
                         [](QWidget *w) { return w->isVisible() && w->isModal(); }));
}

void tst_WebPage::leftPageStops()
{
    // A page that never yields, then a normal page: it shows.
    QVERIFY(writeFile(path("loop.html"),
                      "<!DOCTYPE html><title>loop</title><script>setTimeout(function () { "
                      "for (;;) {} }, 100);</script>"));
    QVERIFY(writeFile(path("next.html"), "<!DOCTYPE html><title>следующая</title>"));
    QVERIFY(showPage("loop.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("loop"), 20000);
    QTest::qWait(500);
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
    // And again, through a picture in between.
    QVERIFY(showPage("loop.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("loop"), 20000);
    QTest::qWait(500);
    QSignalSpy picture(m_browser.get(), &TWebBrowser::PictureShown);
    m_browser->Navigate(fixture("png_rgb.png"));
    QVERIFY(picture.wait(5000));
    // No renderer is left spinning behind the picture.
    QTRY_COMPARE_WITH_TIMEOUT(renderers(), QList<pid_t>(), 10000);
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
}

void tst_WebPage::leftPageReturnsMemory()
{
    // A page that holds 300 MB keeps it while shown; left for a picture, the
    // memory goes back with its renderer.
    QVERIFY(writeFile(path("holds.html"),
                      "<!DOCTYPE html><title>…</title><script>var keep = []; for (var i = 0; i < "
                      "300; i++) keep.push(new Uint8Array(1 << 20).fill(i)); document.title = "
                      "'holds';</script>"));
    QVERIFY(showPage("holds.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("holds"), 20000);
    QVERIFY2(renderersMiB() > 250, qPrintable(QString::number(renderersMiB())));
    QSignalSpy picture(m_browser.get(), &TWebBrowser::PictureShown);
    m_browser->Navigate(fixture("png_rgb.png"));
    QVERIFY(picture.wait(5000));
    QTRY_VERIFY2_WITH_TIMEOUT(renderersMiB() < 100, qPrintable(QString::number(renderersMiB())),
                              10000);
}

void tst_WebPage::endedRendererShowsMessage_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("kill");
    QTest::addColumn<QString>("why");
    QTest::newRow("killed") << QByteArray() << true << QStringLiteral("в ней произошла ошибка");
    QTest::newRow("script memory without end")
        << QByteArray("var keep = []; setTimeout(function () { for (;;) keep.push(new "
                      "Array(1e6).fill(keep.length)); }, 100);")
        << false << QStringLiteral("больше памяти");
}

void tst_WebPage::endedRendererShowsMessage()
{
    // A renderer that ends under the page shown leaves no blank area: the
    // user is told, and the next page shows.
    QFETCH(QByteArray, script);
    QFETCH(bool, kill);
    QFETCH(QString, why);
    QVERIFY(writeFile(path("ends.html"),
                      "<!DOCTYPE html><title>ends</title><script>" + script + "</script>"));
    QVERIFY(writeFile(path("next.html"), "<!DOCTYPE html><title>следующая</title>"));
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    QVERIFY(showPage("ends.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("ends"), 20000);
    if (kill) {
        const QList<pid_t> pids = renderers();
        QVERIFY(!pids.isEmpty());
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
    }
    QVERIFY(message.wait(60000) || !message.isEmpty());
    QVERIFY2(m_browser->MessageText().contains(why), qPrintable(m_browser->MessageText()));
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
}

void tst_WebPage::reachesTheWeb()
{
    // Every kind of request goes out as from a browser: picture, fetch,
    // WebSocket; a web site's address given to the area opens in it (links
    // to one go to the desktop's browser, see outsideLinksGoToDesktop).
    WebServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QByteArray origin = "127.0.0.1:" + QByteArray::number(server.serverPort());
    QByteArray page = R"~(<!DOCTYPE html><html><body><img src="http://ORIGIN/picture">
<script>
fetch('http://ORIGIN/fetch').catch(function () {});
try { new WebSocket('ws://ORIGIN/socket'); } catch (e) {}
</script></body></html>)~";
    QVERIFY(writeFile(path("web.html"), page.replace("ORIGIN", origin)));
    QVERIFY(showPage("web.html"));
    QTRY_VERIFY_WITH_TIMEOUT(server.paths.size() >= 3, 20000);
    m_browser->Navigate(QStringLiteral("http://%1/site").arg(QString::fromLatin1(origin)));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("web site"), 20000);
    for (const char *wanted : {"/picture", "/fetch", "/socket", "/site"})
        QVERIFY2(server.paths.contains(QLatin1String(wanted)), qPrintable(server.paths.join(' ')));
}

void tst_WebPage::listedPageStartsEngine()
{
    // A listing with no page starts nothing; one with a page makes the page
    // view before any page is asked for.
    m_browser->FilesListed({QStringLiteral("notes.txt"), QStringLiteral("photo.jpg")});
    QTest::qWait(1500);
    QCOMPARE(m_browser->PageWidget(), nullptr);
    m_browser->FilesListed({QStringLiteral("photo.jpg"), QStringLiteral("Статья.HTM")});
    // Not while the user is at work: the engine's start holds the GUI.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(m_browser.get(), Qt::Key_Shift);
        QTest::qWait(300);
    }
    QCOMPARE(m_browser->PageWidget(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(m_browser->PageWidget() != nullptr, 10000);
    QVERIFY(m_browser->currentWidget() != m_browser->PageWidget());
}

void tst_WebPage::consoleFloodStaysOut_data()
{
    // Each page writes to its console without end: 2 000 lines of 1 kB a turn.
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("console.log") << QByteArray(R"~(
var line = 'x'.repeat(1000);
function burst() { for (var i = 0; i < 2000; ++i) console.log(line + i); setTimeout(burst, 0); }
burst();)~");
    QTest::newRow("worker") << QByteArray(R"~(
var code = "var line = 'x'.repeat(1000); function burst() { for (var i = 0; i < 2000; ++i)"
  + " console.log(line + i); setTimeout(burst, 0); } burst();";
new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));)~");
}

void tst_WebPage::consoleFloodStaysOut()
{
    // On a busy machine the program cannot keep up with such a page: what it
    // writes must not pile up here. The next page then shows.
    QFETCH(QByteArray, script);
    QVERIFY(writeFile(path("flood.html"),
                      "<!DOCTYPE html><title>flood</title><body><script>" + script + "</script>"));
    QVERIFY(writeFile(path("next.html"), "<!DOCTYPE html><title>следующая</title>"));
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
    const long before = ownMiB();
    long most = before;
    {
        BusyMachine busy;
        QVERIFY(showPage("flood.html"));
        for (int i = 0; i < 40; ++i) {
            QTest::qWait(250);
            most = std::max(most, ownMiB());
        }
    }
    QVERIFY2(most - before < 100, qPrintable(QStringLiteral("%1 → %2 MiB").arg(before).arg(most)));
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
    ReportLog::Take();
}

void tst_WebPage::memoryBudgetStopsPage()
{
    // A page that holds ever more array buffers, whose memory the script
    // heap's bound does not count, is stopped at the budget and said so.
    QVERIFY(writeFile(path("next.html"), "<!DOCTYPE html><title>следующая</title>"));
    QVERIFY(writeFile(path("buffers.html"), R"~(<!DOCTYPE html><title>buffers</title><script>
var keep = [];
function more() {
  keep.push(new Uint8Array(64 << 20).fill(1));
  document.title = 'held ' + keep.length;
  if (keep.length < 16) setTimeout(more, 50);
}
more();
</script>)~"));
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
    QVERIFY(m_browser->PageWidget()->setProperty("memoryBudget", qint64(400) << 20));
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    QVERIFY(showPage("buffers.html"));
    QVERIFY(message.wait(30000) || !message.isEmpty());
    QVERIFY2(m_browser->MessageText().contains(QStringLiteral("больше памяти")),
             qPrintable(m_browser->MessageText()));
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
    QSignalSpy picture(m_browser.get(), &TWebBrowser::PictureShown);
    m_browser->Navigate(fixture("png_rgb.png"));
    QVERIFY(picture.wait(5000));
}

void tst_WebPage::pageGrowingProgramStopped_data()
{
    // Pages whose memory lands in this process, not in their renderer.
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("blobs") << QByteArray(R"~(
var keep = [], chunk = new Uint8Array(8 << 20).fill(7);
function more() {
  for (var i = 0; i < 4; i++) keep.push(new Blob([chunk, String(keep.length)]));
  document.title = 'held ' + keep.length;
  setTimeout(more, 0);
}
more();)~");
}

void tst_WebPage::pageGrowingProgramStopped()
{
    // Counted against the page's budget: stopped, with the memory message,
    // while this process is still well short of where the page would take it.
    QFETCH(QByteArray, script);
    QVERIFY(writeFile(path("next.html"), "<!DOCTYPE html><title>следующая</title>"));
    QVERIFY(writeFile(path("grows.html"),
                      "<!DOCTYPE html><title>grows</title><script>" + script + "</script>"));
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
    constexpr long BudgetMiB = 400;
    QVERIFY(m_browser->PageWidget()->setProperty("memoryBudget", qint64(BudgetMiB) << 20));
    const long before = ownMiB();
    long most = before;
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    QVERIFY(showPage("grows.html"));
    QElapsedTimer clock;
    clock.start();
    while (message.isEmpty() && clock.elapsed() < 30000) {
        QTest::qWait(50);
        most = std::max(most, ownMiB());
    }
    QVERIFY2(!message.isEmpty(), qPrintable(QStringLiteral("%1 → %2 MiB, %3")
                                                .arg(before)
                                                .arg(most)
                                                .arg(pageTitle(m_browser.get()))));
    QVERIFY2(m_browser->MessageText().contains(QStringLiteral("больше памяти")),
             qPrintable(m_browser->MessageText()));
    QVERIFY2(most - before < BudgetMiB + 150,
             qPrintable(QStringLiteral("%1 → %2 MiB").arg(before).arg(most)));
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
}

// A page that swallows every key and takes its field back whenever it loses it.
const char KeyTrap[] = R"~(<!DOCTYPE html><title>trap</title>
<input id="f" autofocus><script>
var f = document.getElementById('f'), keys = [];
document.addEventListener('keydown', function (e) {
  keys.push(e.key); document.title = 'keys ' + keys.join(',');
  e.preventDefault(); e.stopPropagation();
}, true);
f.addEventListener('blur', function () { setTimeout(function () { f.focus(); }, 0); });
window.addEventListener('blur', function () { setTimeout(function () { f.focus(); }, 0); });
f.addEventListener('focus', function () { if (!keys.length) document.title = 'ready'; });
</script>)~";

void tst_WebPage::enterKeyTrap(const QString &ready)
{
    QTRY_VERIFY_WITH_TIMEOUT(pageContent() && pageContent()->isVisible(), 20000);
    QTest::mouseClick(pageContent(), Qt::LeftButton, {}, QPoint(20, 10));
    if (!ready.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), ready, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_browser->PageWidget()->isAncestorOf(QApplication::focusWidget()),
                             20000);
    // The page takes keys once it has drawn itself.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
            QTest::qWait(100);
            return pageTitle(m_browser.get()).startsWith(QStringLiteral("keys a"));
        }(),
        20000);
}

void tst_WebPage::f6LeavesKeyTrap()
{
    // F6 still takes the keyboard out of a key trap, and the page never sees it.
    QVERIFY(writeFile(path("trap.html"), KeyTrap));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *list = new QLineEdit(&window); // stands for the file list
    layout->addWidget(list);
    layout->addWidget(m_browser.get());
    const auto release = qScopeGuard([this] { m_browser->setParent(nullptr); });
    window.resize(400, 340);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(showPage("trap.html"));
    // As the main window connects it to the file list.
    QSignalSpy asked(m_browser.get(), &TWebBrowser::LeaveRequested);
    connect(m_browser.get(), &TWebBrowser::LeaveRequested, list, qOverload<>(&QWidget::setFocus));
    enterKeyTrap(QStringLiteral("ready"));
    if (QTest::currentTestFailed())
        return;
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Escape})
        QTest::keyClick(QApplication::focusWidget(), key);
    QTRY_VERIFY_WITH_TIMEOUT(pageTitle(m_browser.get()).endsWith(QStringLiteral(",Tab,Escape")),
                             10000);
    const QString trapped = pageTitle(m_browser.get());
    QVERIFY(m_browser->PageWidget()->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::qWait(500);
    QCOMPARE(QApplication::focusWidget(), list);
    QCOMPARE(pageTitle(m_browser.get()), trapped);
    // F6 elsewhere is none of the page's business.
    QTest::keyClick(list, Qt::Key_F6);
    QCOMPARE(asked.count(), 1);
}

void tst_WebPage::escapeLeavesFullScreenFromKeyTrap()
{
    // In full screen, Esc in a key trap puts the area back in its window, and
    // the page never sees it.
    QVERIFY(writeFile(path("trap.html"), KeyTrap));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLineEdit(&window)); // stands for the file list
    layout->addWidget(m_browser.get());
    const auto release = qScopeGuard([this] {
        m_browser->SetFullScreen(false);
        m_browser->setParent(nullptr);
    });
    window.resize(400, 340);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(showPage("trap.html"));
    QTRY_VERIFY_WITH_TIMEOUT(pageContent() && pageContent()->isVisible(), 20000);
    m_browser->SetFullScreen(true);
    QVERIFY(m_browser->IsFullScreen());
    enterKeyTrap();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_browser->IsFullScreen());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!m_browser->IsFullScreen());
    QCOMPARE(m_browser->window(), &window);
    QTest::qWait(300);
    QVERIFY2(!pageTitle(m_browser.get()).contains(QStringLiteral("Escape")),
             qPrintable(pageTitle(m_browser.get())));
}

void tst_WebPage::colourInputOpensNoWindow()
{
    // An invisible colour input over the whole page: a click anywhere opens
    // no window, and nothing blocks the rest of the program.
    QVERIFY(writeFile(path("colour.html"), R"~(<!DOCTYPE html><title>colour</title>
<input type="color" onclick="document.title = 'clicked'"
 style="position: fixed; left: 0; top: 0; width: 100%; height: 100%; opacity: 0">)~"));
    QVERIFY(showPage("colour.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("colour"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(pageContent() && pageContent()->isVisible(), 20000);
    const auto dialogs = [] {
        QStringList open;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(window) && window->isVisible())
                open.append(QString::fromLatin1(window->metaObject()->className()));
        return open;
    };
    // The page takes clicks once it has drawn itself.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QTest::mouseClick(pageContent(), Qt::LeftButton, {}, QPoint(100, 100));
            QTest::qWait(200);
            return pageTitle(m_browser.get()) == QStringLiteral("clicked");
        }(),
        20000);
    QTest::qWait(1000);
    QCOMPARE(dialogs(), QStringList());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void tst_WebPage::pageMenuInRussian()
{
    // The page's menu offers only what works, in Russian; the source opens in
    // the same area, and Back returns to the page.
    QVERIFY(writeFile(path("text.html"),
                      "<!DOCTYPE html><meta charset=\"utf-8\"><title>текст</title><p>Абзац</p>"));
    QVERIFY(showPage("text.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("текст"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(pageContent() && pageContent()->isVisible(), 20000);
    QMenu *menu = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QTest::mouseClick(pageContent(), Qt::RightButton, {}, QPoint(200, 200));
            QTest::qWait(200);
            menu = m_browser->PageWidget()->findChild<QMenu *>(QStringLiteral("PageMenu"));
            return menu && menu->isVisible();
        }(),
        20000);
    QStringList texts;
    QAction *source = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        texts.append(action->text());
        if (action->text() == QStringLiteral("Исходный текст страницы"))
            source = action;
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("Назад"), QStringLiteral("Вперёд"),
                                 QStringLiteral("Обновить"), QStringLiteral("Выделить всё"),
                                 QStringLiteral("Найти…"), QStringLiteral("Печать…"),
                                 QStringLiteral("Исходный текст страницы")}));
    QVERIFY(source);
    source->trigger();
    menu->close();
    QTRY_COMPARE_WITH_TIMEOUT(m_browser->PageWidget()->property("url").toUrl().scheme(),
                              QStringLiteral("view-source"), 20000);
    QCOMPARE(m_browser->currentWidget(), m_browser->PageWidget());
}

bool tst_WebPage::clickUntil(const std::function<bool()> &done)
{
    return QTest::qWaitFor(
        [&] {
            if (done())
                return true;
            if (QWidget *content = pageContent(); content && content->isVisible())
                QTest::mouseClick(content, Qt::LeftButton, {}, content->rect().center());
            return QTest::qWaitFor(done, 300);
        },
        20000);
}

bool tst_WebPage::keyUntilTitle(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &title)
{
    if (!QTest::qWaitFor([this] { return pageContent() && pageContent()->isVisible(); }, 20000))
        return false;
    QTest::keyClick(pageContent(), key, modifiers);
    return QTest::qWaitFor([&] { return pageTitle(m_browser.get()) == title; }, 20000);
}

void tst_WebPage::backAndForward()
{
    // A link to the next page; back and forward by keys, by the menu, and out
    // of the source view, which is a page like any other.
    QVERIFY(writeFile(path("a.html"), linkPage("первая", "href=\"b.html\"")));
    QVERIFY(writeFile(path("b.html"),
                      "<!DOCTYPE html><meta charset=\"utf-8\"><title>вторая</title><p>Текст"));
    QVERIFY(showPage("a.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("первая"), 20000);
    QVERIFY(clickUntil([this] { return pageTitle(m_browser.get()) == QStringLiteral("вторая"); }));
    QVERIFY(m_browser->CanGoBack());
    QVERIFY(keyUntilTitle(Qt::Key_Left, Qt::AltModifier, QStringLiteral("первая")));
    QVERIFY(keyUntilTitle(Qt::Key_Right, Qt::AltModifier, QStringLiteral("вторая")));
    QVERIFY(keyUntilTitle(Qt::Key_Backspace, {}, QStringLiteral("первая")));
    QVERIFY(keyUntilTitle(Qt::Key_Backspace, Qt::ShiftModifier, QStringLiteral("вторая")));
    QVERIFY(!m_browser->CanGoForward());

    // The source: back leaves it, by the key and by the menu.
    auto *view = m_browser->PageWidget();
    const auto menuItem = [&](const QString &text) -> QAction * {
        QMenu *menu = nullptr;
        QMetaObject::invokeMethod(view, "pageMenu", Q_RETURN_ARG(QMenu *, menu));
        if (!menu)
            return nullptr;
        menu->deleteLater();
        for (QAction *action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    };
    const auto scheme = [view] { return view->property("url").toUrl().scheme(); };
    for (const bool byMenu : {false, true}) {
        QAction *source = menuItem(QStringLiteral("Исходный текст страницы"));
        QVERIFY(source);
        source->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(scheme(), QStringLiteral("view-source"), 20000);
        QCOMPARE(menuItem(QStringLiteral("Исходный текст страницы")), nullptr);
        if (byMenu) {
            QAction *back = menuItem(QStringLiteral("Назад"));
            QVERIFY(back && back->isEnabled());
            back->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("вторая"), 20000);
        } else {
            QVERIFY(keyUntilTitle(Qt::Key_Left, Qt::AltModifier, QStringLiteral("вторая")));
        }
        QCOMPARE(scheme(), QStringLiteral("http"));
    }
    // A file chosen in the list starts the way anew.
    QVERIFY(showPage("a.html"));
    QVERIFY(!m_browser->CanGoBack() && !m_browser->CanGoForward());
}

void tst_WebPage::linkShowsNeighbourPicture()
{
    // A link to a photo in the folder beside the page's shows it through the
    // picture view, its pixels decoded as if chosen; back returns to the page.
    QDir dir(m_dir->path());
    QVERIFY(dir.mkdir("site") && dir.mkdir("Pictures"));
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(QColor(220, 20, 20));
    QVERIFY(red.save(path("Pictures/photo.jpg"), "JPEG", 95));
    QVERIFY(
        writeFile(path("site/page.html"), linkPage("страница", "href=\"../Pictures/photo.jpg\"")));
    QVERIFY(showPage("site/page.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("страница"), 20000);
    QSignalSpy picture(m_browser.get(), &TWebBrowser::PictureShown);
    QVERIFY(clickUntil([&] { return !picture.isEmpty(); }));
    QCOMPARE(m_browser->currentWidget(), m_browser->PictureView());
    QCOMPARE(m_browser->PictureView()->filePath(), path("Pictures/photo.jpg"));
    const QImage shown = m_browser->PictureView()->viewport()->grab().toImage();
    const QColor middle = shown.pixelColor(shown.rect().center());
    QVERIFY2(middle.red() > 180 && middle.green() < 60 && middle.blue() < 60,
             qPrintable(middle.name()));

    QSignalSpy page(m_browser.get(), &TWebBrowser::PageShown);
    QTest::keyClick(m_browser->PictureView(), Qt::Key_Left, Qt::AltModifier);
    QVERIFY(!page.isEmpty() || page.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("страница"), 20000);
}

void tst_WebPage::missingLinkNamesTheFile()
{
    // The area's own message names the file; nothing of the page server shows.
    QDir dir(m_dir->path());
    QVERIFY(dir.mkdir("site"));
    QVERIFY(writeFile(path("site/page.html"), linkPage("страница", "href=\"../нет/пропал.html\"")));
    QVERIFY(showPage("site/page.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("страница"), 20000);
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    QVERIFY(clickUntil([&] { return !message.isEmpty(); }));
    const QString text = m_browser->MessageText();
    QVERIFY2(text.contains(path("нет/пропал.html")) && text.contains(QStringLiteral("не найден")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("127.0.0.1")) &&
                 !text.contains(QStringLiteral("http")) &&
                 !text.contains(QRegularExpression(QStringLiteral("[0-9a-f]{32}"))),
             qPrintable(text));
    // Back to the page that had the link.
    QSignalSpy page(m_browser.get(), &TWebBrowser::PageShown);
    QTest::mouseClick(m_browser.get(), Qt::BackButton);
    QVERIFY(!page.isEmpty() || page.wait(10000));
}

void tst_WebPage::outsideLinksGoToDesktop_data()
{
    // ORIGIN is a web server on this machine that notes what it is asked.
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("opened"); // the address the desktop gets; empty for none
    QTest::newRow("link") << linkPage("страница", "href=\"http://ORIGIN/site\"")
                          << "http://ORIGIN/site";
    QTest::newRow("target=_blank")
        << linkPage("страница", "target=\"_blank\" href=\"http://ORIGIN/blank\"")
        << "http://ORIGIN/blank";
    QTest::newRow("window.open from a click")
        << linkPage("страница", "href=\"#\" onclick=\"window.open('http://ORIGIN/open'); return "
                                "false;\"")
        << "http://ORIGIN/open";
    QTest::newRow("mailto") << linkPage("страница", "href=\"mailto:someone@example.org\"")
                            << "mailto:someone@example.org";
    // Without a click a page opens nothing, in a window or in its place.
    QTest::newRow("no click")
        << QByteArray("<!DOCTYPE html><meta charset=\"utf-8\"><title>страница</title><script>"
                      "window.open('http://ORIGIN/popup');"
                      "setTimeout(function () { location.href = 'http://ORIGIN/away'; }, 200);"
                      "</script>")
        << QString();
}

void tst_WebPage::outsideLinksGoToDesktop()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, opened);
    WebServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QByteArray origin = "127.0.0.1:" + QByteArray::number(server.serverPort());
    opened.replace(QStringLiteral("ORIGIN"), QString::fromLatin1(origin));
    DesktopStandIn desktop;
    QVERIFY(writeFile(path("page.html"), page.replace("ORIGIN", origin)));
    QVERIFY(showPage("page.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("страница"), 20000);
    if (opened.isEmpty()) {
        QTest::qWait(2000);
        QCOMPARE(desktop.opened, QList<QUrl>());
    } else {
        QVERIFY(clickUntil([&] { return !desktop.opened.isEmpty(); }));
        QCOMPARE(desktop.opened, QList<QUrl>{QUrl(opened)});
        QVERIFY2(m_browser->NoteText().contains(opened), qPrintable(m_browser->NoteText()));
    }
    // The engine never went there, and the page stays.
    QTest::qWait(300);
    QCOMPARE(server.paths, QStringList());
    QCOMPARE(pageTitle(m_browser.get()), QStringLiteral("страница"));
    QCOMPARE(m_browser->currentWidget(), m_browser->PageWidget());
}

void tst_WebPage::findCountsMatches()
{
    // Ctrl+F opens the bar at the foot; F3 and Shift+F3 step through the
    // matches, counted; Escape closes it and gives the keyboard to the page.
    QVERIFY(writeFile(path("cats.html"),
                      "<!DOCTYPE html><meta charset=\"utf-8\"><title>коты</title><p>" +
                          QByteArray("Кот и ещё кот. ").repeated(6) + "</p>"));
    QVERIFY(showPage("cats.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("коты"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(pageContent() && pageContent()->isVisible(), 20000);
    auto *bar = m_browser->findChild<QWidget *>(QStringLiteral("FindBar"));
    auto *field = m_browser->findChild<QLineEdit *>(QStringLiteral("FindText"));
    auto *count = m_browser->findChild<QLabel *>(QStringLiteral("FindCount"));
    QVERIFY(bar && field && count);
    QVERIFY(bar->isHidden());
    QTest::keyClick(pageContent(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), field);
    QCOMPARE(bar->geometry().bottom(), m_browser->PageWidget()->rect().bottom());
    field->insert(QStringLiteral("кот")); // as typed: QTest types Latin-1 only
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("1 из 12"), 10000);
    QTest::keyClick(field, Qt::Key_F3);
    QTest::keyClick(field, Qt::Key_F3);
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("3 из 12"), 10000);
    QTest::keyClick(field, Qt::Key_F3, Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("2 из 12"), 10000);
    field->insert(QStringLiteral("ы"));
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QStringLiteral("Не найдено"), 10000);
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(bar->isHidden());
    QVERIFY(m_browser->PageWidget()->isAncestorOf(QApplication::focusWidget()) ||
            QApplication::focusWidget() == m_browser->PageWidget());
    // On a picture Ctrl+F does nothing.
    QSignalSpy picture(m_browser.get(), &TWebBrowser::PictureShown);
    m_browser->Navigate(fixture("png_rgb.png"));
    QVERIFY(picture.wait(5000));
    QTest::keyClick(m_browser->PictureView(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isHidden());
}

void tst_WebPage::questionsAskedInBar()
{
    // confirm and prompt wait in a bar over the page; the page gets the
    // answers, and no window opens.
    QVERIFY(writeFile(path("ask.html"), R"~(<!DOCTYPE html><meta charset="utf-8"><title>…</title>
<script>window.onload = function () {
  var c = confirm('Удалить?'), p = prompt('Имя?', 'гость');
  document.title = 'ответ ' + c + ' ' + p;
};</script>)~"));
    {
        Answerer answerer(m_browser.get(), true, QStringLiteral("Мария"));
        QVERIFY(showPage("ask.html"));
        QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("ответ true Мария"),
                                  20000);
        QCOMPARE(answerer.asked, (QStringList{QStringLiteral("Удалить?"), QStringLiteral("Имя?")}));
    }
    {
        Answerer answerer(m_browser.get(), false);
        QVERIFY(showPage("ask.html"));
        QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("ответ false null"),
                                  20000);
    }
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // While a question waits the rest goes on: another file is shown, and
    // the question is gone with its page.
    QVERIFY(writeFile(path("waits.html"), "<!DOCTYPE html><title>ждёт</title><script>"
                                          "window.onload = function () { confirm('Ждать?'); };"
                                          "</script>"));
    // The user's choice comes while the question waits, as this test's own
    // code cannot: it is below the wait.
    QSignalSpy picture(m_browser.get(), &TWebBrowser::PictureShown);
    bool asked = false;
    QTimer chooser;
    chooser.setInterval(50);
    connect(&chooser, &QTimer::timeout, m_browser.get(), [&] {
        auto *ok = m_browser->findChild<QPushButton *>(QStringLiteral("PageAnswerOk"));
        if (!asked && ok && ok->isVisible()) {
            asked = true;
            m_browser->Navigate(fixture("png_rgb.png"));
        }
    });
    chooser.start();
    QVERIFY(showPage("waits.html"));
    QTRY_VERIFY_WITH_TIMEOUT(!picture.isEmpty(), 20000);
    QVERIFY(asked);
    QVERIFY(!m_browser->findChild<QPushButton *>(QStringLiteral("PageAnswerOk"))->isVisible());
    QVERIFY(writeFile(path("next.html"), "<!DOCTYPE html><title>следующая</title>"));
    QVERIFY(showPage("next.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("следующая"), 20000);
}

void tst_WebPage::printsPageAndPicture()
{
    // Printed to PDF files, read back: the page's text, and the picture's colour
    // over the sheet's middle.
    QVERIFY(writeFile(path("print.html"), "<!DOCTYPE html><meta charset=\"utf-8\"><title>печать"
                                          "</title><p>Печатная страница QUILLOM</p>"));
    QImage green(80, 60, QImage::Format_RGB32);
    green.fill(QColor(20, 180, 40));
    QVERIFY(green.save(path("green.png")));
    const auto printTo = [this](const QString &pdf) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        QSignalSpy printed(m_browser.get(), &TWebBrowser::Printed);
        m_browser->PrintTo(&printer);
        return (!printed.isEmpty() || printed.wait(30000)) && printed.first().first().toBool();
    };
    const auto run = [](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            return QByteArray("failed: ") + process.readAllStandardError();
        return process.readAllStandardOutput();
    };

    QVERIFY(showPage("print.html"));
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("печать"), 20000);
    QVERIFY(printTo(path("page.pdf")));
    const QString text = QString::fromUtf8(
        run(QStringLiteral("pdftotext"), {path("page.pdf"), QStringLiteral("-")}));
    QVERIFY2(text.contains(QStringLiteral("Печатная страница QUILLOM")), qPrintable(text));

    QSignalSpy picture(m_browser.get(), &TWebBrowser::PictureShown);
    m_browser->Navigate(path("green.png"));
    QVERIFY(picture.wait(5000));
    QVERIFY(printTo(path("picture.pdf")));
    const QByteArray out =
        run(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-png"),
             QStringLiteral("-singlefile"), path("picture.pdf"), path("picture")});
    QVERIFY2(!out.startsWith("failed"), out.constData());
    const QImage sheet(path("picture.png"));
    QVERIFY(!sheet.isNull());
    const QColor middle = sheet.pixelColor(sheet.rect().center());
    QVERIFY2(qAbs(middle.red() - 20) < 30 && qAbs(middle.green() - 180) < 30 &&
                 qAbs(middle.blue() - 40) < 30,
             qPrintable(middle.name()));
    // The picture fills the sheet's width: its edge is the picture's too.
    const QColor side = sheet.pixelColor(sheet.width() / 10, sheet.height() / 2);
    QVERIFY2(side.green() > 140 && side.red() < 60, qPrintable(side.name()));
}

void tst_WebPage::failedSiteToldInRussian()
{
    // A site that does not answer: the area's message, never the engine's page.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    m_browser->Navigate(address);
    QVERIFY(message.wait(20000));
    const QString text = m_browser->MessageText();
    QVERIFY2(text.contains(QStringLiteral("Страницу не удалось загрузить")) &&
                 text.contains(address) && !text.contains(QStringLiteral("ERR_")),
             qPrintable(text));
}

#endif

QUILLOM_TEST_MAIN(tst_WebPage)
#include "tst_webpage.moc"
