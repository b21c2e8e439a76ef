// The browser area: pictures shown natively and viewed as in a browser, pages
// in the web engine, messages for what cannot be shown, stale decodes dropped.

#include "TestApp.h"
#include "TestSupport.h"

#include "BigPictureWriter.h"

#include "DecodePool.h"
#include "PageModule.h"
#include "PathText.h"
#include "StallingFs.h"
#include "TPictureView.h"
#include "TWebBrowser.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A picture of the four quadrants at any size.
QImage quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    return image;
}

// Shared objects this process has mapped whose file name contains any of names.
QStringList mapped(const QStringList &names)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("/proc/self/maps unreadable")};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString file = QString::fromLocal8Bit(line.mid(line.lastIndexOf(' ') + 1));
        for (const QString &name : names)
            if (file.contains(name) && !found.contains(file))
                found.append(file);
    }
    return found;
}

QColor viewColour(TPictureView *view, QPoint at)
{
    return view->viewport()->grab().toImage().pixelColor(at);
}

// A TCP port on the loopback that notes whether anyone came, as a page's
// script would report there.
class Listener
{
public:
    Listener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    quint16 port() const { return m_port; }
    // Whether a connection comes within ms, the event loop running meanwhile.
    bool visited(int ms)
    {
        return QTest::qWaitFor(
            [this] {
                pollfd waiting{m_fd, POLLIN, 0};
                return ::poll(&waiting, 1, 0) > 0;
            },
            ms);
    }

private:
    int m_fd;
    quint16 m_port = 0;
};

} // namespace

class tst_WebBrowser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void messageMenuNamesTheFile();
    void folderOpener_data();
    void folderOpener();
    void pictureNameNeverRunsPage_data();
    void pictureNameNeverRunsPage();
    void engineLoadedOnFirstPageOnly();
    void showsPictureByContent();
    void fitAndActualSize();
    void overBudgetActualSizeExact();
    void smallPictureCentredAtOwnSize();
    void zoomKeysAndWheel();
    void transparencyNotBlack();
    void animatedGifPlays();
    void tiffPages();
    void badFiles_data();
    void badFiles();
    void staleDecodesDropped();
    void brokenDecoderShowsMessage_data();
    void brokenDecoderShowsMessage();
    void hungDecodeOvertaken();
    void causesWorded_data();
    void causesWorded();
    void pictureDrawnAsItDecodes();
    void byteStringPaths();
    void pageLoadsItsOwnFilesOnly();
    void pageAndPictureAlternate();

private:
    std::unique_ptr<TWebBrowser> m_browser;
    std::unique_ptr<QTemporaryDir> m_dir;
    bool waitForPicture(const QString &path);
};

void tst_WebBrowser::pictureNameNeverRunsPage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    const QByteArray beacon = "<!DOCTYPE html><html><body><script>new Image().src="
                              "'http://127.0.0.1:PORT/hit';</script></body></html>";
    QTest::newRow("page named .jpg") << "IMG_0007.jpg" << beacon;
    QTest::newRow("page named .PNG") << "IMG_0008.PNG" << beacon;
    QTest::newRow("unknown bytes named .gif") << "IMG_0009.gif"
                                              << QByteArray("\x7F"
                                                            "ELF\x02\x01\x01\0\0\0\0\0",
                                                            12);
}

void tst_WebBrowser::pictureNameNeverRunsPage()
{
    // Runs before any page: a picture's name must not be what first loads
    // the engine.
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    Listener listener;
    QVERIFY(listener.port());
    QVERIFY(writeFile(m_dir->filePath(name),
                      content.replace("PORT", QByteArray::number(listener.port()))));
    const bool engineBefore = PageModule::isLoaded();
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    QSignalSpy page(m_browser.get(), &TWebBrowser::PageShown);
    m_browser->Navigate(m_dir->filePath(name));
    QVERIFY(message.wait(5000) || message.count() > 0);
    QVERIFY2(m_browser->MessageText().contains(
                 QStringLiteral("Файл повреждён или не является рисунком.")),
             qPrintable(m_browser->MessageText()));
    QVERIFY(!listener.visited(2000));
    QCOMPARE(page.count(), 0);
    QCOMPARE(m_browser->PageWidget(), nullptr);
    if (!engineBefore)
        QVERIFY(!PageModule::isLoaded());
}

void tst_WebBrowser::engineLoadedOnFirstPageOnly()
{
    // Runs first: nothing in this process has asked for a page yet.
    const QStringList engine{QStringLiteral("libQt6WebEngineCore"),
                             QStringLiteral("quillom_webpage")};
    // The GL driver, not the dispatch stubs that Qt GUI links anyway.
    const QStringList gl{QStringLiteral("libGLX_mesa"), QStringLiteral("libEGL_mesa"),
                         QStringLiteral("_dri.so"), QStringLiteral("libLLVM")};
    QVERIFY(waitForPicture(fixture("png_rgb.png")));
    QCOMPARE(mapped(engine), QStringList());
    QCOMPARE(mapped(gl), QStringList());
    QVERIFY(!PageModule::isLoaded());
    const QWindow *surface = m_browser->windowHandle();
    const WId nativeWindow = m_browser->winId();

    QVERIFY(writeFile(
        m_dir->filePath("page.html"),
        "<!DOCTYPE html><html><head><title>первая</title></head><body>Текст</body></html>"));
    QSignalSpy page(m_browser.get(), &TWebBrowser::PageShown);
    m_browser->Navigate(m_dir->filePath("page.html"));
    QVERIFY(page.wait(5000) || page.count() > 0);
    QVERIFY(PageModule::isLoaded());
    QCOMPARE(m_browser->currentWidget(), m_browser->PageWidget());
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("первая"), 20000);
    QCOMPARE(mapped(engine).size(), 2);
    // The view joins the window as it is: were the window's surface made anew
    // for it, the whole window would go black for a moment.
    QCOMPARE(m_browser->windowHandle(), surface);
    QCOMPARE(m_browser->winId(), nativeWindow);
}

void tst_WebBrowser::initTestCase()
{
    DecodePool::setWorkerProgram(QStringLiteral(QUILLOM_TEST_DECODER));
    DecodePool::shared()->setTimeoutMs(2000);
}

void tst_WebBrowser::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_browser = std::make_unique<TWebBrowser>();
    m_browser->resize(200, 150);
    m_browser->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_browser.get()));
}

void tst_WebBrowser::cleanup()
{
    m_browser.reset();
    m_dir.reset();
    QCOMPARE(ReportLog::Take(), QStringList());
}

bool tst_WebBrowser::waitForPicture(const QString &path)
{
    QSignalSpy shown(m_browser.get(), &TWebBrowser::PictureShown);
    m_browser->Navigate(path);
    return shown.wait(5000) || shown.count() > 0;
}

void tst_WebBrowser::showsPictureByContent()
{
    // A TGA named .html is a picture; its bottom-left origin is turned upright.
    const QString path = m_dir->filePath("looks-like-a-page.html");
    QVERIFY(QFile::copy(fixture("tga_24_rle.tga"), path));
    QVERIFY(waitForPicture(path));
    QCOMPARE(m_browser->currentWidget(), m_browser->PictureView());
    QCOMPARE(m_browser->PageWidget(), nullptr); // the engine was never needed
    QCOMPARE(m_browser->PictureView()->image().pixel(4, 4), qRgb(255, 0, 0));
    QCOMPARE(m_browser->LocationURL(), UrlFromPath(path));

    // Nothing to show: the area goes blank and no answer comes later.
    QSignalSpy shown(m_browser.get(), &TWebBrowser::PictureShown);
    m_browser->Navigate(fixture("png_rgb.png"));
    m_browser->Navigate(QString());
    QTest::qWait(300);
    QCOMPARE(shown.count(), 0);
    QVERIFY(m_browser->LocationURL().isEmpty());
    QVERIFY(!m_browser->PictureView()->hasPicture());
    QVERIFY(m_browser->currentWidget() != m_browser->PictureView());
}

void tst_WebBrowser::fitAndActualSize()
{
    const QString path = m_dir->filePath("large.png");
    QVERIFY(quadrants(800, 600).save(path));
    QVERIFY(waitForPicture(path));
    TPictureView *view = m_browser->PictureView();

    // Fitted: decoded at the size shown, whole and without scroll bars.
    QVERIFY(view->isFitted());
    QCOMPARE(view->fullSize(), QSize(800, 600));
    QCOMPARE(view->image().size(), QSize(200, 150));
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(viewColour(view, {10, 10}), QColor(Qt::red));
    QCOMPARE(viewColour(view, {190, 140}), QColor(Qt::white));

    // A click only gives the keyboard; actual size has scroll bars, and a
    // full-size decode follows.
    QSignalSpy shown(m_browser.get(), &TWebBrowser::PictureShown);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, {10, 10});
    QVERIFY(view->isFitted());
    view->showActualSize({10, 10});
    QVERIFY(!view->isFitted());
    QCOMPARE(view->scale(), 1.0);
    QVERIFY(view->horizontalScrollBar()->maximum() > 0);
    QVERIFY(shown.wait(5000));
    QCOMPARE(view->image().size(), QSize(800, 600));

    // And back; the full-size copy is let go.
    QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
    QVERIFY(view->isFitted());
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    QVERIFY(shown.wait(5000));
    QCOMPARE(view->image().size(), QSize(200, 150));
}

void tst_WebBrowser::overBudgetActualSizeExact()
{
    // 10000 x 8000 is 320 MB of pixels, over the 256 MB budget: at actual size
    // the part on screen must be the file's own pixels, not an enlarged copy.
    // The mark is a 16 x 16 red and blue checkerboard of single pixels, which
    // any scaling blurs.
    const QPoint mark(6000, 5000);
    const QString path = m_dir->filePath("huge.png");
    QVERIFY(writeBigPng(path, 10000, 8000, [&](int y, uchar *rgb) {
        std::memset(rgb, 255, size_t(10000) * 3);
        if (y < mark.y() || y >= mark.y() + 16)
            return;
        for (qsizetype x = mark.x(); x < mark.x() + 16; ++x) {
            uchar *p = rgb + x * 3;
            const bool red = (x + y) % 2 == 0;
            p[0] = red ? 255 : 0;
            p[1] = 0;
            p[2] = red ? 0 : 255;
        }
    }));
    DecodePool::shared()->setTimeoutMs(60000);
    QVERIFY(waitForPicture(path));
    TPictureView *view = m_browser->PictureView();
    QVERIFY(view->isFitted());
    QCOMPARE(view->fullSize(), QSize(10000, 8000));

    view->setFitted(false);
    QCOMPARE(view->scale(), 1.0);
    const QPoint at(40, 30); // where the mark's corner is brought on screen
    view->horizontalScrollBar()->setValue(mark.x() - at.x());
    view->verticalScrollBar()->setValue(mark.y() - at.y());
    const auto exact = [&] {
        const QImage shot = view->viewport()->grab().toImage();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QColor want = (x + y) % 2 == 0 ? QColor(Qt::red) : QColor(Qt::blue);
                if (shot.pixelColor(at + QPoint(x, y)) != want)
                    return false;
            }
        return shot.pixelColor(at - QPoint(1, 1)) == QColor(Qt::white);
    };
    QTRY_VERIFY_WITH_TIMEOUT(exact(), 30000);
    QVERIFY(view->regionShown().contains(QRect(mark, QSize(16, 16))));

    // Scrolled elsewhere: asked anew, and the same picture stays exact there.
    view->horizontalScrollBar()->setValue(mark.x() - at.x() - 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!view->regionShown().contains(QRect(mark, QSize(16, 16))), 30000);
    view->horizontalScrollBar()->setValue(mark.x() - at.x());
    QTRY_VERIFY_WITH_TIMEOUT(exact(), 30000);

    // Fitted again: the part is let go.
    view->setFitted(true);
    QTRY_VERIFY(view->regionShown().isEmpty());
    DecodePool::shared()->setTimeoutMs(2000);
}

void tst_WebBrowser::smallPictureCentredAtOwnSize()
{
    QVERIFY(waitForPicture(fixture("png_rgb.png")));
    TPictureView *view = m_browser->PictureView();
    QCOMPARE(view->scale(), 1.0);
    // 32 x 24 in the middle of 200 x 150: from (84, 63) to (116, 87).
    QCOMPARE(viewColour(view, {86, 65}), QColor(Qt::red));
    QCOMPARE(viewColour(view, {114, 85}), QColor(Qt::white));
    QCOMPARE(viewColour(view, {80, 60}), view->palette().window().color());
    // A click on a picture shown whole at its own size changes nothing.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, {100, 75});
    QVERIFY(view->isFitted());
    QCOMPARE(view->scale(), 1.0);
}

void tst_WebBrowser::zoomKeysAndWheel()
{
    QVERIFY(waitForPicture(fixture("png_rgb.png")));
    TPictureView *view = m_browser->PictureView();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(view->scale(), 1.25);
    QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(view->scale(), 0.8);

    QWheelEvent wheel(QPointF(100, 75), view->viewport()->mapToGlobal(QPointF(100, 75)), {},
                      QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    QCOMPARE(view->scale(), 1.0);
    QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
    QVERIFY(view->isFitted());
}

void tst_WebBrowser::transparencyNotBlack()
{
    // The transparent quadrant shows the checkerboard's light squares, never black.
    QVERIFY(waitForPicture(fixture("png_alpha.png")));
    const QColor under = viewColour(m_browser->PictureView(), {110, 80});
    QVERIFY2(under.lightness() > 150, qPrintable(under.name()));
    QCOMPARE(viewColour(m_browser->PictureView(), {86, 65}), QColor(Qt::red));
}

void tst_WebBrowser::animatedGifPlays()
{
    // Two frames, red then blue, 50 ms each.
    QVERIFY(waitForPicture(fixture("gif_animated.gif")));
    TPictureView *view = m_browser->PictureView();
    QVERIFY(view->isAnimated());
    QTRY_COMPARE_WITH_TIMEOUT(view->image().pixel(5, 5), qRgb(0, 0, 255), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(view->image().pixel(5, 5), qRgb(255, 0, 0), 3000);

    // Zoomed to its own size, a larger animation plays on sharp: its frames
    // are decoded anew at that size, and the zoom stays.
    QVERIFY(waitForPicture(fixture("gif_animated_big.gif")));
    QVERIFY(view->isAnimated());
    QVERIFY(view->image().width() < 640);
    view->setFitted(false);
    QTRY_COMPARE_WITH_TIMEOUT(view->image().size(), QSize(640, 480), 5000);
    QVERIFY(!view->isFitted());
    QVERIFY(view->isAnimated());
    QTRY_COMPARE_WITH_TIMEOUT(view->image().pixel(600, 400), qRgb(0, 0, 255), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(view->image().pixel(600, 400), qRgb(255, 0, 0), 3000);
    QCOMPARE(view->image().size(), QSize(640, 480));
}

void tst_WebBrowser::tiffPages()
{
    QVERIFY(waitForPicture(fixture("tiff_pages.tif")));
    TPictureView *view = m_browser->PictureView();
    QCOMPARE(view->pageCount(), 3);
    QCOMPARE(view->image().pixel(5, 5), qRgb(255, 0, 0));
    view->setFocus();
    QSignalSpy shown(m_browser.get(), &TWebBrowser::PictureShown);
    QTest::keyClick(view, Qt::Key_PageDown);
    QVERIFY(shown.wait(5000));
    QCOMPARE(view->page(), 1);
    QCOMPARE(view->image().pixel(5, 5), qRgb(0, 255, 0));
    QTest::keyClick(view, Qt::Key_PageUp);
    QVERIFY(shown.wait(5000));
    QCOMPARE(view->image().pixel(5, 5), qRgb(255, 0, 0));
}

void tst_WebBrowser::badFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("vanished") << "vanished" << QStringLiteral("не найден");
    QTest::newRow("directory") << "directory" << QStringLiteral("папка");
    QTest::newRow("fifo") << "fifo" << QStringLiteral("не обычный файл");
    QTest::newRow("empty") << "empty" << QStringLiteral("пуст");
    QTest::newRow("truncated JPEG") << "truncated" << QStringLiteral("повреждён");
    QTest::newRow("unknown binary") << "binary" << QStringLiteral("не является рисунком");
    QTest::newRow("too large") << "large" << QStringLiteral("слишком велик");
    QTest::newRow("unreadable") << "unreadable" << QStringLiteral("Нет доступа");
    QTest::newRow("symlink loop") << "loop" << QStringLiteral("Ссылка на файл ведёт по кругу");
}

void tst_WebBrowser::badFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = m_dir->filePath(QStringLiteral("плохой файл.png"));
    if (kind == "directory") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(PathToBytes(path).constData(), 0600) == 0);
    } else if (kind == "empty") {
        QVERIFY(writeFile(path, {}));
    } else if (kind == "truncated") {
        QFile good(fixture("jpeg_progressive.jpg"));
        QVERIFY(good.open(QIODevice::ReadOnly));
        QVERIFY(writeFile(path, good.read(400)));
    } else if (kind == "binary") {
        QVERIFY(writeFile(path, QByteArray("\x7F"
                                           "ELF\x02\x01\x01\0\0\0\0\0",
                                           12)));
    } else if (kind == "large") {
        // A PNG now streams down to fit any budget; a TGA is decoded whole.
        m_browser->SetPictureMemoryLimit(100);
        QVERIFY(QFile::copy(fixture("tga_24.tga"), path));
    } else if (kind == "loop") {
        const QByteArray name = PathToBytes(path);
        QVERIFY(::symlink(name.constData(), name.constData()) == 0);
    } else if (kind == "unreadable") {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(QFile::copy(fixture("png_rgb.png"), path));
        QVERIFY(QFile::setPermissions(path, {}));
    }

    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    m_browser->Navigate(path);
    QVERIFY(message.wait(5000));
    const QString text = m_browser->MessageText();
    QVERIFY2(text.contains(QStringLiteral("плохой файл.png")), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    QCOMPARE(m_browser->currentWidget()->isVisible(), true);

    // The next file shows normally.
    m_browser->SetPictureMemoryLimit(DefaultPictureMemoryLimit);
    QVERIFY(waitForPicture(fixture("png_rgb.png")));
    QCOMPARE(m_browser->MessageText(), QString());
    QCOMPARE(m_browser->PictureView()->image().pixel(4, 4), qRgb(255, 0, 0));
}

void tst_WebBrowser::staleDecodesDropped()
{
    // A burst of Navigate calls, as a held arrow key makes: only the last
    // answer arrives, and the work done is the first decode and the last.
    const QString big = m_dir->filePath("big.png");
    QVERIFY(quadrants(3000, 2000).save(big));
    QSignalSpy shown(m_browser.get(), &TWebBrowser::PictureShown);
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    m_browser->Navigate(big);
    for (int i = 0; i < 30; ++i)
        m_browser->Navigate(fixture(i % 2 ? "tga_24.tga" : "bmp_8.bmp"));
    m_browser->Navigate(fixture("gif_still.gif"));
    QVERIFY(shown.wait(10000));
    QTest::qWait(200);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(message.count(), 0);
    QCOMPARE(m_browser->PictureView()->fullSize(), QSize(32, 24));
    QCOMPARE(m_browser->LocationURL(), UrlFromPath(fixture("gif_still.gif")));
}

void tst_WebBrowser::brokenDecoderShowsMessage_data()
{
    addBrokenDecoderRows();
}

void tst_WebBrowser::brokenDecoderShowsMessage()
{
    // The worker build used here misbehaves on these contents, as a decoder
    // broken by a hostile file would.
    QFETCH(QByteArray, content);
    QVERIFY(writeFile(m_dir->filePath("bad.gif"), content));
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    m_browser->Navigate(m_dir->filePath("bad.gif"));
    QTRY_COMPARE_WITH_TIMEOUT(message.count(), 1, 10000);
    QVERIFY2(m_browser->MessageText().contains(QStringLiteral("слишком сложен")),
             qPrintable(m_browser->MessageText()));
    QVERIFY(waitForPicture(fixture("bmp_24.bmp")));
    QCOMPARE(m_browser->PictureView()->image().pixel(4, 4), qRgb(255, 0, 0));
}

void tst_WebBrowser::hungDecodeOvertaken()
{
    // The user moves on from a file whose decode hangs: the next picture shows
    // without waiting for it, and the hung decode is killed.
    QVERIFY(writeFile(m_dir->filePath("hang.png"), "QUILLOM-TEST-HANG"));
    const int killed = DecodePool::shared()->statistics().workersKilled;
    DecodePool::shared()->setTimeoutMs(60000);
    m_browser->Navigate(m_dir->filePath("hang.png"));
    QTest::qWait(100);
    QVERIFY(waitForPicture(fixture("bmp_24.bmp")));
    QCOMPARE(m_browser->PictureView()->image().pixel(4, 4), qRgb(255, 0, 0));
    QTRY_COMPARE(DecodePool::shared()->statistics().workersKilled, killed + 1);
    DecodePool::shared()->setTimeoutMs(2000);
}

void tst_WebBrowser::causesWorded_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("text");
    const QString readError =
        QStringLiteral("Ошибка чтения файла: диск или сетевая папка не отдали данные");
    // The share dies past the first MiB: the end of the file, read to tell
    // its kind, fails; or only the middle fails, met while decoding.
    QTest::newRow("read error to the end") << "to the end" << readError;
    QTest::newRow("read error while decoding") << "middle" << readError;
    QTest::newRow("killed from outside twice")
        << "killed" << QStringLiteral("Обработка рисунка прервана извне.");
}

void tst_WebBrowser::causesWorded()
{
    QFETCH(QString, cause);
    QFETCH(QString, text);
    std::unique_ptr<StallingFs> fs;
    QString path;
    if (cause == "killed") {
        path = m_dir->filePath("slow.png");
        QVERIFY(writeFile(path, "QUILLOM-TEST-SLOW"));
    } else {
        if (const QString why = StallingFs::Unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        fs = std::make_unique<StallingFs>();
        QImage picture(1024, 1024, QImage::Format_RGB888); // 3 MiB as a BMP
        picture.fill(Qt::red);
        QVERIFY(picture.save(QFile::decodeName(fs->Backing() + "/picture.bmp"), "BMP"));
        QVERIFY(fs->Mount());
        fs->FailReads("/picture.bmp", 1 << 20, cause == "middle" ? 2 << 20 : -1);
        path = QFile::decodeName(fs->Root() + "/picture.bmp");
    }
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    m_browser->Navigate(path);
    if (cause == "killed") {
        DecodePool *pool = DecodePool::shared();
        QTRY_COMPARE(pool->busyWorkerPids().size(), 1);
        const qint64 first = pool->busyWorkerPids().constFirst();
        ::kill(pid_t(first), SIGKILL);
        QTRY_VERIFY(pool->busyWorkerPids().size() == 1 &&
                    pool->busyWorkerPids().constFirst() != first);
        ::kill(pid_t(pool->busyWorkerPids().constFirst()), SIGKILL);
    }
    QTRY_COMPARE_WITH_TIMEOUT(message.count(), 1, 10000);
    QVERIFY2(m_browser->MessageText().contains(text), qPrintable(m_browser->MessageText()));
}

namespace {
// How many pixels of the view are near each of red, green and blue.
QList<int> colourCounts(TPictureView *view)
{
    const QImage shot = view->viewport()->grab().toImage();
    QList<int> counts{0, 0, 0};
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            for (int i = 0; i < 3; ++i) {
                const QColor c = shot.pixelColor(x, y);
                if (qAbs(c.red() - colours[i].red()) + qAbs(c.green() - colours[i].green()) +
                        qAbs(c.blue() - colours[i].blue()) <
                    30)
                    ++counts[i];
            }
    return counts;
}
} // namespace

void tst_WebBrowser::pictureDrawnAsItDecodes()
{
    // The worker build used here hands this file over in three bands, red,
    // green, blue, 400 ms apart: each shows as it arrives, below it the area
    // stays plain, and the quiet sign stays until the whole is there.
    QVERIFY(writeFile(m_dir->filePath("bands.png"), "QUILLOM-TEST-BANDS"));
    m_browser->resize(400, 60); // the picture fitted to the height, its top at the area's
    TPictureView *view = m_browser->PictureView();
    QSignalSpy shown(m_browser.get(), &TWebBrowser::PictureShown);
    QSignalSpy painted(view, &TPictureView::painted);
    m_browser->Navigate(m_dir->filePath("bands.png"));
    QTRY_COMPARE_WITH_TIMEOUT(view->rowsShown(), 16, 5000);
    QCOMPARE(m_browser->currentWidget(), view);
    QTRY_VERIFY(m_browser->IsShowingProgress());
    QCOMPARE(view->fullSize(), QSize(128, 96));
    QList<int> counts = colourCounts(view);
    QVERIFY2(counts[0] > 100 && counts[1] == 0 && counts[2] == 0,
             qPrintable(QStringLiteral("%1 %2 %3").arg(counts[0]).arg(counts[1]).arg(counts[2])));
    // The sign is the bar in a corner: the picture's top shows beside it.
    const QImage area = m_browser->grab().toImage();
    QCOMPARE(area.pixelColor(200, 1), QColor(Qt::red));
    QTRY_COMPARE_WITH_TIMEOUT(view->rowsShown(), 32, 5000);
    counts = colourCounts(view);
    QVERIFY(counts[1] > 100 && counts[2] == 0);
    QCOMPARE(shown.count(), 0);
    QVERIFY(m_browser->IsShowingProgress());
    QCOMPARE(painted.count(), 0); // only a whole picture counts as painted

    QVERIFY(shown.wait(5000) || shown.count() > 0);
    QCOMPARE(view->rowsShown(), 48);
    QVERIFY(!m_browser->IsShowingProgress());
    QCOMPARE(view->image().pixel(4, 4), qRgb(255, 0, 0));
    QCOMPARE(view->image().pixel(4, 44), qRgb(0, 0, 255));
    counts = colourCounts(view);
    QVERIFY(counts[0] > 100 && counts[1] > 100 && counts[2] > 100);
}

void tst_WebBrowser::byteStringPaths()
{
    // '#', '%' and a byte that is not UTF-8 in the name.
    const QByteArray name = QFile::encodeName(m_dir->path()) + "/a#b%20c\xFF.bmp";
    QVERIFY(QFile::copy(fixture("bmp_24.bmp"),
                        QFile::decodeName(QFile::encodeName(m_dir->path()) + "/tmp.bmp")));
    QVERIFY(::rename(QFile::encodeName(m_dir->filePath("tmp.bmp")).constData(), name.constData()) ==
            0);
    const QString path = PathFromBytes(name);
    QVERIFY(waitForPicture(path));
    QCOMPARE(m_browser->PictureView()->image().pixel(4, 4), qRgb(255, 0, 0));
    // The same through the file URL.
    m_browser->Navigate(fixture("png_alpha.png"));
    QVERIFY(waitForPicture(UrlFromPath(path).toString(QUrl::FullyEncoded)));
    QCOMPARE(m_browser->PictureView()->fullSize(), QSize(32, 24));
    QCOMPARE(m_browser->PictureView()->image().pixel(31, 23), qRgb(255, 255, 255));
    ::unlink(name.constData()); // beyond what QTemporaryDir can name
}

void tst_WebBrowser::pageLoadsItsOwnFilesOnly()
{
    // The page shows its own picture, runs its script and frames a page of its
    // own folder; it can read neither a local file by script nor a frame, its
    // own folder's included.
    QVERIFY(QDir(m_dir->path()).mkdir("site"));
    QVERIFY(QFile::copy(fixture("png_rgb.png"), m_dir->filePath("site/own.png")));
    QVERIFY(writeFile(m_dir->filePath("site/secret.txt"), "secret"));
    QVERIFY(writeFile(m_dir->filePath("site/frame.html"), "<p>frame</p>"));
    QVERIFY(writeFile(m_dir->filePath("outside.html"), "<p>outside</p>"));
    QVERIFY(writeFile(m_dir->filePath("site/page.html"),
                      R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script>
function text(id) {
  try { return document.getElementById(id).contentDocument.body.textContent; }
  catch (e) { return 'blocked'; }
}
window.onload = function () {
  var img = document.getElementById('own').naturalWidth;
  var result = function (read) {
    document.title = 'img=' + img + ' read=' + read + ' own=' + text('own-frame')
      + ' outside=' + (text('outside-frame') === 'outside' ? 'read' : 'blocked');
  };
  fetch('secret.txt').then(function (r) { return r.text(); })
    .then(result, function () { result('blocked'); });
};
</script></head><body><img id="own" src="own.png">
<iframe id="own-frame" src="frame.html"></iframe>
<iframe id="outside-frame" src="../outside.html"></iframe></body></html>)"));

    QSignalSpy page(m_browser.get(), &TWebBrowser::PageShown);
    m_browser->Navigate(m_dir->filePath("site/page.html"));
    QVERIFY(page.wait(5000));
    QVERIFY(m_browser->PageWidget());
    QCOMPARE(m_browser->currentWidget(), m_browser->PageWidget());
    QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()),
                              QStringLiteral("img=32 read=blocked own=blocked outside=blocked"),
                              20000);
}

void tst_WebBrowser::pageAndPictureAlternate()
{
    QVERIFY(writeFile(
        m_dir->filePath("page.html"),
        "<!DOCTYPE html><html><head><title>страница</title></head><body>Текст</body></html>"));
    for (int round = 0; round < 3; ++round) {
        QSignalSpy loaded(m_browser.get(), &TWebBrowser::PageShown);
        m_browser->Navigate(m_dir->filePath("page.html"));
        QVERIFY(loaded.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(pageTitle(m_browser.get()), QStringLiteral("страница"), 20000);
        QVERIFY(waitForPicture(fixture("pcx_24.pcx")));
        QCOMPARE(m_browser->currentWidget(), m_browser->PictureView());
        QCOMPARE(m_browser->PictureView()->image().pixel(4, 4), qRgb(255, 0, 0));
    }
}

void tst_WebBrowser::messageMenuNamesTheFile()
{
    // A file that could not be shown can still be named: the message's menu
    // copies its path.
    const QString path = m_dir->filePath(QStringLiteral("пустой файл.png"));
    QVERIFY(writeFile(path, {}));
    QSignalSpy message(m_browser.get(), &TWebBrowser::MessageShown);
    m_browser->Navigate(path);
    QVERIFY(message.wait(5000));
    QWidget *area = m_browser->currentWidget();
    QContextMenuEvent click(QContextMenuEvent::Mouse, area->rect().center(),
                            area->mapToGlobal(area->rect().center()));
    QApplication::sendEvent(area, &click);
    auto *menu = area->findChild<QMenu *>(QStringLiteral("MessageMenu"));
    QVERIFY(menu);
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->text());
    QCOMPARE(texts, (QStringList{QStringLiteral("Копировать путь"),
                                 QStringLiteral("Открыть папку с файлом")}));
    QGuiApplication::clipboard()->clear();
    menu->actions().first()->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), path);
    menu->close();
}

void tst_WebBrowser::folderOpener_data()
{
    // The desktop's opener, stood in for by a script: what it answers.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("told");
    QTest::newRow("opened") << 0 << false;
    QTest::newRow("no file manager") << 3 << true;
    QTest::newRow("no opener at all") << -1 << true;
}

void tst_WebBrowser::folderOpener()
{
    QFETCH(int, exitCode);
    QFETCH(bool, told);
    QTemporaryDir bin;
    const QString asked = bin.filePath(QStringLiteral("asked"));
    if (exitCode >= 0) {
        const QString opener = bin.filePath(QStringLiteral("xdg-open"));
        QVERIFY(writeFile(opener, QStringLiteral("#!/bin/sh\necho \"$1\" > '%1'\nexit %2\n")
                                      .arg(asked)
                                      .arg(exitCode)
                                      .toUtf8()));
        QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()));
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });

    const QString folder = m_dir->filePath(QStringLiteral("папка #1"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::copy(fixture("png_rgb.png"), folder + QStringLiteral("/снимок.png")));
    QSignalSpy shown(m_browser.get(), &TWebBrowser::PictureShown);
    m_browser->Navigate(folder + QStringLiteral("/снимок.png"));
    QVERIFY(shown.wait(5000));
    m_browser->OpenFolder();
    if (told) {
        QTRY_VERIFY(m_browser->NoteText().contains(QStringLiteral("Папку не удалось открыть")));
    } else {
        QTRY_VERIFY(QFile::exists(asked));
        QTest::qWait(200);
        QCOMPARE(m_browser->NoteText(), QString());
    }
    if (exitCode >= 0) {
        const auto said = [&] {
            QFile file(asked);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        };
        QTRY_VERIFY(!said().isEmpty());
        QCOMPARE(QUrl::fromEncoded(said()).toLocalFile(), folder);
    }
}

QUILLOM_TEST_MAIN(tst_WebBrowser)
#include "tst_webbrowser.moc"
