// A key held over a folder of photos in the main window, its presses marked
// as the system's repeats: the list follows every press, the pictures shown
// never go back, nothing is decoded behind the walk, and once the key is let
// go the picture under the selection is the first thing decoded.

#include "DecodePool.h"
#include "FileSystem.h"
#include "PathText.h"
#include "PictureNavigator.h"
#include "TPictureView.h"
#include "TestApp.h"
#include "TestSupport.h"
#include "Unit1.h"

#include <QFile>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

constexpr int Photos = 16;

QString photoName(int i)
{
    return QStringLiteral("photo%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
}

void post(QWidget *to, QEvent::Type type, bool repeat)
{
    QCoreApplication::postEvent(
        to, new QKeyEvent(type, Qt::Key_Down, Qt::NoModifier, QString(), repeat));
}

} // namespace

class tst_HeldKey : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyPressMovesOneRow_data();
    void everyPressMovesOneRow();
    void restDecodesSelectedFirst();
    void partialNeverUnderOlder();

private:
    struct Asked
    {
        QString path;
        DecodePriority priority;
        int row;       // the list's selection when it was asked
        bool released; // after the key was let go
        bool coarse;
        int workersStarted; // by the pool so far
    };
    // Holds Down from the first row for presses presses, spacingMs apart (0:
    // all waiting at once, as behind a busy window), then lets it go; or,
    // not repeated, taps it as often.
    void hold(int presses, int spacingMs, bool repeated = true);
    QString path(int i) const { return PathFromBytes(m_homePath) + '/' + photoName(i); }

    QTemporaryDir m_home;
    QByteArray m_homePath;
    QList<int> m_painted; // rows of the pictures painted, each new one
    QList<Asked> m_asked;
    bool m_released = false;
    bool m_waitingAtRelease = false;
    int m_startedAtRelease = 0;
};

void tst_HeldKey::initTestCase()
{
    DecodePool::setWorkerProgram(QStringLiteral(QUILLOM_TEST_DECODER));
    m_homePath = canonical(m_home.path());
    // Noise, so that each takes a decode longer than a key's repeat.
    QImage image(3000, 2000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.width());
    QVERIFY(image.save(path(0), "JPEG", 85));
    for (int i = 1; i < Photos; ++i)
        QVERIFY(QFile::copy(path(0), path(i)));
}

void tst_HeldKey::init()
{
    ReportLog::Take();
    Drives::SetTable({{u'C', m_homePath, {}, m_homePath}});
    Form1 = new TForm1;
    Form1->resize(1200, 800);
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    QTRY_COMPARE(Form1->FileListBox1->Count(), Photos);
    m_painted.clear();
    m_asked.clear();
    m_released = false;
    TPictureView *view = Form1->WebBrowser1->PictureView();
    connect(view, &TPictureView::painted, Form1, [this, view] {
        for (int i = 0; i < Photos; ++i)
            if (view->filePath() == path(i) && (m_painted.isEmpty() || m_painted.last() != i))
                m_painted.append(i);
    });
    connect(DecodePool::shared(), &DecodePool::jobAsked, Form1,
            [this](const PictureRequest &request) {
                m_asked.append({request.path, request.priority, Form1->FileListBox1->ItemIndex(),
                                m_released, request.coarse,
                                DecodePool::shared()->statistics().workersStarted});
            });
}

void tst_HeldKey::cleanup()
{
    delete Form1;
    QCOMPARE(ReportLog::Take(), QStringList());
}

void tst_HeldKey::hold(int presses, int spacingMs, bool repeated)
{
    TFileListBox *list = Form1->FileListBox1;
    TWebBrowser *browser = Form1->WebBrowser1;
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(
        browser->PictureView()->filePath() == path(0) && !browser->Navigator()->isWaiting(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(browser->Navigator()->prefetchPending().isEmpty(), 20000);
    m_painted = {0};
    m_asked.clear();
    post(list, QEvent::KeyPress, false);
    for (int i = 1; i < presses; ++i) {
        if (spacingMs)
            QTest::qWait(spacingMs);
        post(list, QEvent::KeyRelease, repeated);
        post(list, QEvent::KeyPress, repeated);
    }
    QTest::qWait(spacingMs);
    // Let go once every press has been seen.
    QTRY_COMPARE(list->ItemIndex(), presses);
    m_released = true;
    m_waitingAtRelease = browser->Navigator()->isWaiting();
    m_startedAtRelease = DecodePool::shared()->statistics().workersStarted;
    post(list, QEvent::KeyRelease, false);
}

void tst_HeldKey::everyPressMovesOneRow_data()
{
    QTest::addColumn<int>("spacingMs");
    QTest::addColumn<bool>("repeated");
    QTest::newRow("at the key's pace") << 30 << true;
    QTest::newRow("waiting behind a busy window") << 0 << true;
    QTest::newRow("tapped as fast") << 30 << false;
}

void tst_HeldKey::everyPressMovesOneRow()
{
    QFETCH(int, spacingMs);
    QFETCH(bool, repeated);
    const int presses = 10;
    hold(presses, spacingMs, repeated);
    TFileListBox *list = Form1->FileListBox1;
    TWebBrowser *browser = Form1->WebBrowser1;
    TPictureView *view = browser->PictureView();
    // None lost, none applied twice: the same row a while later.
    QTest::qWait(200);
    QCOMPARE(list->ItemIndex(), presses);
    // The picture under the selection comes, sharp, and what was painted on
    // the way only ever went forward.
    QTRY_VERIFY_WITH_TIMEOUT(view->filePath() == path(presses) &&
                                 !browser->Navigator()->isWaiting() &&
                                 view->image().width() > view->width() * 3 / 4,
                             20000);
    for (qsizetype i = 1; i < m_painted.size(); ++i)
        QVERIFY2(m_painted[i] > m_painted[i - 1], qPrintable(QDebug::toString(m_painted)));
    QCOMPARE(m_painted.last(), presses);
}

void tst_HeldKey::restDecodesSelectedFirst()
{
    const int presses = 12;
    hold(presses, 30);
    TWebBrowser *browser = Form1->WebBrowser1;
    QTRY_VERIFY_WITH_TIMEOUT(!browser->Navigator()->isWaiting() &&
                                 browser->PictureView()->filePath() == path(presses),
                             20000);
    QTest::qWait(300);
    qsizetype firstAfter = -1;
    int coarseHeld = 0;
    for (qsizetype i = 0; i < m_asked.size(); ++i) {
        const Asked &asked = m_asked[i];
        const int row = int(QFileInfo(asked.path).fileName().mid(5, 2).toInt());
        // Held: nothing decoded ahead of the user behind the walk.
        if (!asked.released && asked.priority == DecodePriority::Prefetch)
            QVERIFY2(row > asked.row, qPrintable(asked.path));
        // Pictures passed over at the decoder's cheapest size; at rest sharp.
        if (!asked.released && asked.coarse)
            ++coarseHeld;
        QVERIFY2(!asked.released || !asked.coarse, qPrintable(asked.path));
        if (asked.released && firstAfter < 0)
            firstAfter = i;
    }
    QVERIFY(firstAfter >= 0);
    QVERIFY(coarseHeld > 0);
    QCOMPARE(m_asked[firstAfter].path, path(presses));
    QCOMPARE(m_asked[firstAfter].priority, DecodePriority::User);
    // Nor does the decode passed over, dropped, first make the pool start a
    // worker that would take the processor from it.
    QVERIFY(m_waitingAtRelease);
    QCOMPARE(m_asked[firstAfter].workersStarted, m_startedAtRelease);
}

void tst_HeldKey::partialNeverUnderOlder()
{
    // The test worker's pictures: one that arrives in bands, 400 ms apart,
    // and before it one that takes 1.5 s, ending between the bands: once
    // rows of the newer are on screen, the older is never painted over them.
    QTemporaryDir dir;
    const QString older = dir.filePath("older.png"), newer = dir.filePath("newer.png");
    for (const auto &[file, content] :
         {std::pair{older, "QUILLOM-TEST-SLOW"}, std::pair{newer, "QUILLOM-TEST-BANDS"}}) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    TWebBrowser *browser = Form1->WebBrowser1;
    TPictureView *view = browser->PictureView();
    QStringList painted;
    connect(view, &TPictureView::painted, this, [&] {
        if (painted.isEmpty() || painted.last() != view->filePath())
            painted.append(view->filePath());
    });
    QSignalSpy partial(browser->Navigator(), &PictureNavigator::partial);
    browser->Navigate(older);
    QTest::qWait(400); // not a held key: both decodes go on side by side
    browser->Navigate(newer);
    QTRY_VERIFY_WITH_TIMEOUT(!browser->Navigator()->isWaiting(), 20000);
    QTRY_COMPARE(view->filePath(), newer);
    QVERIFY(!partial.isEmpty());
    QCOMPARE(painted, QStringList{newer});
}

QUILLOM_TEST_MAIN(tst_HeldKey)
#include "tst_heldkey.moc"
