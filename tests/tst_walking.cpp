// Walking a folder of pictures from the main window: keys on the picture move
// the file list, and the browser area learns what comes next.

#include "DecodePool.h"
#include "FileOpener.h"
#include "FileSystem.h"
#include "PathText.h"
#include "PictureCache.h"
#include "PictureNavigator.h"
#include "TPictureView.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

void writePicture(const QString &path, QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path, "PNG"));
}

const QStringList kNames{"p0.png", "p1.png", "p2.png", "p3.png", "p4.png", "p5.png"};
} // namespace

class tst_Walking : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keysOnFittedPictureMoveTheList_data();
    void keysOnFittedPictureMoveTheList();
    void keysOnZoomedPictureScroll();
    void keysOnMessageMoveTheList();
    void neighboursFollowTheSelection();
    void focusIsMarked();
    void neighboursPrefetchedAndShownAtOnce();
    void changedFileNotShownFromCache();
    void prefetchTakenOver();
    void newListingDropsPrefetch();
    void resizedAreaPrefetchedAnew();
    void heldKeyShowsNewestReady();
    void failedNeighbourNotDecodedAgain();

private:
    void selectAndShow(int index);
    QString path(const QString &name) const { return PathFromBytes(m_homePath) + '/' + name; }

    QTemporaryDir m_home;
    QByteArray m_homePath;
};

void tst_Walking::initTestCase()
{
    m_homePath = canonical(m_home.path());
    for (int i = 0; i < kNames.size(); ++i)
        writePicture(path(kNames[i]), QSize(40, 30), QColor::fromHsv(i * 50, 200, 200));
}

void tst_Walking::init()
{
    ReportLog::Take();
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath}});
    Form1 = new TForm1;
    Form1->resize(900, 700);
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QTRY_COMPARE(Form1->FileListBox1->Count(), kNames.size());
}

void tst_Walking::cleanup()
{
    delete Form1;
    // Files a test added go, whether it passed or not.
    for (const QString &name : QDir(path({})).entryList(QDir::Files))
        if (!kNames.contains(name))
            QFile::remove(path(name));
    QCOMPARE(ReportLog::Take(), QStringList());
}

void tst_Walking::selectAndShow(int index)
{
    TFileListBox *list = Form1->FileListBox1;
    QSignalSpy shown(Form1->WebBrowser1, &TWebBrowser::PictureShown);
    list->setCurrentIndex(list->model()->index(index, 0)); // as a click does
    QTRY_VERIFY(!shown.isEmpty());
    // A click on the picture gives it the keyboard.
    TPictureView *view = Form1->WebBrowser1->PictureView();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    QTRY_VERIFY(view->hasFocus());
}

void tst_Walking::keysOnFittedPictureMoveTheList_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    // From the third of six entries.
    QTest::newRow("Down") << int(Qt::Key_Down) << 3;
    QTest::newRow("Space") << int(Qt::Key_Space) << 3;
    QTest::newRow("Up") << int(Qt::Key_Up) << 1;
    QTest::newRow("Home") << int(Qt::Key_Home) << 0;
    QTest::newRow("End") << int(Qt::Key_End) << 5;
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << 5;
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << 0;
}

void tst_Walking::keysOnFittedPictureMoveTheList()
{
    QFETCH(int, key);
    QFETCH(int, expected);
    selectAndShow(2);
    TPictureView *view = Form1->WebBrowser1->PictureView();
    QSignalSpy navigated(Form1->WebBrowser1, &TWebBrowser::Navigated);

    QTest::keyClick(view, Qt::Key(key));
    QCOMPARE(Form1->FileListBox1->ItemIndex(), expected);
    // The program's own handler ran: the area and the status line follow.
    QCOMPARE(navigated.size(), 1);
    QCOMPARE(Form1->WebBrowser1->LocationURL(), UrlFromPath(path(kNames[expected])));
    QTRY_COMPARE(Form1->StatusBar1->PanelText(1), "Отображается файл " + path(kNames[expected]));
    // The keyboard stays with the picture, and the next key walks on.
    QVERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(Form1->FileListBox1->ItemIndex(), qMin(expected + 1, int(kNames.size()) - 1));
}

void tst_Walking::keysOnZoomedPictureScroll()
{
    const QString big = path("zz_big.png");
    writePicture(big, QSize(3000, 2400), Qt::darkGreen);
    Form1->FileListBox1->Update();
    const int index = int(kNames.size());
    QCOMPARE(Form1->FileListBox1->Item(index), "zz_big.png");
    selectAndShow(index);
    TPictureView *view = Form1->WebBrowser1->PictureView();
    QVERIFY(view->isFitted()); // the click only gave it the keyboard
    view->showActualSize();
    QScrollBar *bar = view->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    const int top = bar->value();

    QTest::keyClick(view, Qt::Key_Down);
    QVERIFY(bar->value() > top);
    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(bar->value(), bar->maximum());
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(bar->value(), 0);
    QTest::keyClick(view, Qt::Key_Space);
    QVERIFY(bar->value() > 0);
    QCOMPARE(Form1->FileListBox1->ItemIndex(), index);

    // Back to fitted: the same keys walk again.
    QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(Form1->FileListBox1->ItemIndex(), index - 1);
}

void tst_Walking::keysOnMessageMoveTheList()
{
    const QString broken = path("p2b.png");
    {
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x89PNG\r\n\x1a\nnot really");
    }
    Form1->FileListBox1->Update();
    TFileListBox *list = Form1->FileListBox1;
    QCOMPARE(list->Item(3), "p2b.png");
    selectAndShow(2);
    QSignalSpy message(Form1->WebBrowser1, &TWebBrowser::MessageShown);
    QTest::keyClick(Form1->WebBrowser1->PictureView(), Qt::Key_Down);
    QTRY_VERIFY(!message.isEmpty());
    // The keyboard stays in the area while it words why the file cannot be shown.
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus && Form1->WebBrowser1->isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_Down);
    QCOMPARE(list->ItemIndex(), 4);
}

void tst_Walking::neighboursFollowTheSelection()
{
    TFileListBox *list = Form1->FileListBox1;
    QSignalSpy neighbours(list, &TFileListBox::Neighbours);
    list->setCurrentIndex(list->model()->index(1, 0));
    QCOMPARE(neighbours.size(), 1);
    QCOMPARE(neighbours[0][0].toStringList(),
             (QStringList{path("p2.png"), path("p3.png"), path("p4.png"), path("p5.png")}));
    QCOMPARE(neighbours[0][1].toStringList(), QStringList{path("p0.png")});

    // A new listing has nothing selected, so nothing is next.
    Form1->FileListBox1->Update();
    QCOMPARE(neighbours.size(), 2);
    QVERIFY(neighbours[1][0].toStringList().isEmpty());
    QVERIFY(neighbours[1][1].toStringList().isEmpty());
}

void tst_Walking::focusIsMarked()
{
    // The top edge of the row the keys act on, and of the picture's area,
    // show a dotted frame only while the control has the keyboard.
    auto dots = [](QWidget *w, const QRect &rect) {
        const QImage image = w->grab(rect).toImage();
        QSet<QRgb> colours;
        for (int x = 2; x < 12; ++x)
            colours.insert(image.pixel(x, 0));
        return colours.size() > 1;
    };
    TFileListBox *list = Form1->FileListBox1;
    selectAndShow(1);
    const QRect row = list->visualRect(list->model()->index(1, 0));
    TPictureView *view = Form1->WebBrowser1->PictureView();
    QVERIFY(dots(view->viewport(), view->viewport()->rect()));
    QVERIFY(!dots(list->viewport(), row));

    list->setFocus();
    QTRY_VERIFY(list->hasFocus());
    QVERIFY(dots(list->viewport(), row));
    QVERIFY(!dots(view->viewport(), view->viewport()->rect()));
}

namespace {
// Whether the area holds a picture of path decoded for the size it shows.
bool held(TWebBrowser *browser, const QString &path)
{
    const auto file = FileIdentityOf(path);
    const QSize box = QSize(browser->size() * browser->devicePixelRatioF());
    return file && browser->Cache().contains({*file, box, 0});
}
} // namespace

void tst_Walking::neighboursPrefetchedAndShownAtOnce()
{
    TWebBrowser *browser = Form1->WebBrowser1;
    selectAndShow(2);
    // Looked at for a moment: the next and the previous are ready.
    QTRY_VERIFY(held(browser, path("p3.png")));
    QTRY_VERIFY(held(browser, path("p1.png")));
    QSignalSpy shown(browser, &TWebBrowser::PictureShown);
    QTest::keyClick(browser->PictureView(), Qt::Key_Down);
    QCOMPARE(shown.count(), 1); // before any event is handled: no decode waited for
    QCOMPARE(browser->PictureView()->image().pixel(5, 5), QColor::fromHsv(150, 200, 200).rgb());
    // Moving down: more of what lies ahead.
    QTRY_VERIFY(held(browser, path("p4.png")) && held(browser, path("p5.png")));
}

void tst_Walking::changedFileNotShownFromCache()
{
    TWebBrowser *browser = Form1->WebBrowser1;
    selectAndShow(2);
    QTRY_VERIFY(held(browser, path("p3.png")));
    writePicture(path("p3.png"), QSize(40, 30), Qt::black);
    QVERIFY(!held(browser, path("p3.png")));
    QSignalSpy shown(browser, &TWebBrowser::PictureShown);
    QTest::keyClick(browser->PictureView(), Qt::Key_Down);
    QTRY_COMPARE(shown.count(), 1);
    QCOMPARE(browser->PictureView()->image().pixel(5, 5), qRgb(0, 0, 0));
    writePicture(path("p3.png"), QSize(40, 30), QColor::fromHsv(150, 200, 200));
}

void tst_Walking::prefetchTakenOver()
{
    // A neighbour slow to decode: the user reaches it while it is prefetched.
    writePicture(path("p2c.png"), QSize(5000, 4000), Qt::darkCyan);
    Form1->FileListBox1->Update();
    QCOMPARE(Form1->FileListBox1->Item(3), "p2c.png");
    TWebBrowser *browser = Form1->WebBrowser1;
    const DecodePool::Statistics before = DecodePool::shared()->statistics();
    selectAndShow(2);
    QTRY_VERIFY(browser->Navigator()->prefetchPending().contains(path("p2c.png")));
    QSignalSpy shown(browser, &TWebBrowser::PictureShown);
    QTest::keyClick(browser->PictureView(), Qt::Key_Down);
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 20000);
    QCOMPARE(browser->PictureView()->fullSize(), QSize(5000, 4000));
    const DecodePool::Statistics after = DecodePool::shared()->statistics();
    QCOMPARE(after.takenOver - before.takenOver, 1);
}

void tst_Walking::newListingDropsPrefetch()
{
    for (const char *name : {"p2c.png", "p2d.png"})
        writePicture(path(name), QSize(5000, 4000), Qt::darkCyan);
    Form1->FileListBox1->Update();
    TWebBrowser *browser = Form1->WebBrowser1;
    selectAndShow(3);
    QTRY_VERIFY(!browser->Navigator()->prefetchPending().isEmpty());
    Form1->FileListBox1->Update(); // as a change of folder or filter does
    QCOMPARE(browser->Navigator()->prefetchPending(), QStringList());
}

void tst_Walking::resizedAreaPrefetchedAnew()
{
    TWebBrowser *browser = Form1->WebBrowser1;
    selectAndShow(2);
    QTRY_VERIFY(held(browser, path("p3.png")));
    const QSize before = browser->size();
    Form1->resize(Form1->size() + QSize(100, 80));
    QTRY_VERIFY(browser->size() != before);
    // Shown at the new size, the neighbour is decoded for it.
    QTRY_VERIFY(held(browser, path("p3.png")));
}

void tst_Walking::heldKeyShowsNewestReady()
{
    // Pictures slower to decode than the key repeats, each its own colour.
    QTemporaryDir dir;
    QStringList files;
    QList<QRgb> colours;
    for (int i = 0; i < 12; ++i) {
        files << dir.filePath(QStringLiteral("h%1.png").arg(i, 2, 10, QLatin1Char('0')));
        colours << QColor::fromHsv(i * 30, 255, 255).rgb();
        writePicture(files.last(), QSize(4000, 3000), QColor(colours.last()));
    }
    TWebBrowser *browser = Form1->WebBrowser1;
    QList<int> shown; // which file each new picture on screen was
    connect(browser->PictureView(), &TPictureView::painted, this, [&] {
        const QImage &image = browser->PictureView()->image();
        const int index = int(colours.indexOf(image.pixel(image.width() / 2, image.height() / 2)));
        if (shown.isEmpty() || shown.last() != index)
            shown.append(index);
    });
    for (const QString &file : files) {
        browser->Navigate(file);
        QTest::qWait(30);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last() == files.size() - 1, 20000);
    // The folder flowed by, and never backwards.
    QVERIFY2(shown.size() >= 2, qPrintable(QDebug::toString(shown)));
    for (qsizetype i = 1; i < shown.size(); ++i)
        QVERIFY2(shown[i] > shown[i - 1], qPrintable(QDebug::toString(shown)));
}

void tst_Walking::failedNeighbourNotDecodedAgain()
{
    // A neighbour that cannot be decoded is tried once, not at every step,
    // until it changes.
    QTemporaryDir dir;
    const QString good = dir.filePath("good.png"), bad = dir.filePath("bad.png");
    writePicture(good, QSize(40, 30), Qt::darkGreen);
    QFile damaged(bad);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(4000, 'x'));
    damaged.close();
    TWebBrowser *browser = Form1->WebBrowser1;
    QSignalSpy shown(browser, &TWebBrowser::PictureShown);
    browser->Navigate(good);
    QTRY_COMPARE(shown.count(), 1);
    const DecodePool::Statistics &statistics = DecodePool::shared()->statistics();
    const int started = statistics.decodesStarted;
    browser->SetNeighbours({bad}, {});
    // A worker starting on a loaded machine may take seconds.
    QTRY_COMPARE_WITH_TIMEOUT(statistics.decodesStarted, started + 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(browser->Navigator()->prefetchPending().isEmpty(), 20000);
    // Each step's open done before the next: one still open when the file
    // changes would be taken for the next step, with the old version.
    for (int i = 0; i < 3; ++i) {
        browser->SetNeighbours({bad}, {});
        QTRY_COMPARE(FileOpener::pending(), 0);
        QTRY_VERIFY(browser->Navigator()->prefetchPending().isEmpty());
    }
    QTest::qWait(200);
    QCOMPARE(statistics.decodesStarted, started + 1);
    // Changed, it is tried again.
    QVERIFY(damaged.open(QIODevice::Append));
    damaged.write("y");
    damaged.close();
    browser->SetNeighbours({bad}, {});
    QTRY_COMPARE_WITH_TIMEOUT(statistics.decodesStarted, started + 2, 20000);
}

QUILLOM_TEST_MAIN(tst_Walking)
#include "tst_walking.moc"
