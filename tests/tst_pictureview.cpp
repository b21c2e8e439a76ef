// The picture view as a user meets it inside the browser area: keys that walk
// or scroll, a click that only gives the keyboard, the zoom level shown for a
// moment, the context menu and what it copies or opens, full screen and back,
// and animation frames taken from whoever answers the view's requests.

#include "TestApp.h"
#include "TestSupport.h"

#include "PathText.h"
#include "PictureZoom.h"
#include "TPictureView.h"
#include "TWebBrowser.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// The full size and the size of the pixels held are given apart, so a test can have a 3000 x 2000
// picture for the price of a 300 x 200 image and without a file.
DecodedPicture picture(QSize fullSize, QSize decoded, QColor colour = Qt::darkCyan)
{
    DecodedPicture result;
    result.kind = DecodedPicture::Picture;
    result.fullSize = fullSize;
    result.image = QImage(decoded, QImage::Format_RGB32);
    result.image.fill(colour);
    return result;
}

// Separators are left out, so the lists compared name the commands only.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts.append(action->text());
    return texts;
}

// The text must match exactly and the first match wins. The tests use the result without looking
// for null, so a label changed in the menu has to be changed here too.
QAction *actionNamed(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

// Every row of every test gets a new window from init(), and cleanup() takes it down and looks for
// what was left behind. Most tests put a made-up picture straight into the view; those that need a
// file go through navigateTo().
class tst_PictureView : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void zoomKeepsThePointUnderTheAnchor_data();
    void zoomKeepsThePointUnderTheAnchor();
    void keys_data();
    void keys();
    void zoomKeys_data();
    void zoomKeys();
    void clickGivesKeyboardOnly_data();
    void clickGivesKeyboardOnly();
    void zoomLevelShowsForAMoment();
    void contextMenu();
    void copiesAndOpensFolder();
    void fullScreenRoundTrip_data();
    void fullScreenRoundTrip();
    void closingEitherWindowPutsAreaBack_data();
    void closingEitherWindowPutsAreaBack();
    void framesComeFromWhoeverAnswers();
    void drawingSharpWhenZoomed_data();
    void drawingSharpWhenZoomed();

private:
    // The view belongs to the browser area and is asked for anew each time, so nothing here
    // outlives the area.
    TPictureView *view() const { return m_browser->PictureView(); }
    void show(const DecodedPicture &shown);
    void zoomIn();
    QMenu *openMenu(QPoint at);
    bool navigateTo(const QString &path);

    // Owns the three widgets and the layout below. Those pointers are good only from init() until
    // cleanup() resets this one.
    std::unique_ptr<QWidget> m_window;
    QLineEdit *m_before = nullptr;
    TWebBrowser *m_browser = nullptr;
    QLineEdit *m_after = nullptr;
    QBoxLayout *m_layout = nullptr;
};

void tst_PictureView::init()
{
    // The area between two fields, laid out as in the main window.
    m_window = std::make_unique<QWidget>();
    m_layout = new QHBoxLayout(m_window.get());
    // Qt's tab order follows the order in which the children are made: field, area, field.
    // fullScreenRoundTrip relies on it when it presses Tab.
    m_before = new QLineEdit(m_window.get());
    m_browser = new TWebBrowser(m_window.get());
    m_after = new QLineEdit(m_window.get());
    m_layout->addWidget(m_before);
    // The stretch gives the area all the width the two fields leave.
    m_layout->addWidget(m_browser, 1);
    m_layout->addWidget(m_after);
    m_window->resize(700, 320);
    m_window->show();
    // Without an active window no widget has the focus, and the tests of keys and focus would have
    // nothing to go by.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // The focus starts outside the area, so a test can see a click or a Tab bring it in.
    m_before->setFocus();
}

void tst_PictureView::cleanup()
{
    m_window.reset();
    // The area went with its window, even from full screen.
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(!top->isVisible() || qobject_cast<QMenu *>(top),
                 qPrintable(top->metaObject()->className()));
    // Whatever a test has left in ReportLog fails it here, even if its own checks passed.
    QCOMPARE(ReportLog::Take(), QStringList());
}

// Goes round navigation and decoding: the picture is set on the view, which is then made the
// area's current widget in place of whatever was there.
void tst_PictureView::show(const DecodedPicture &shown)
{
    view()->setPicture(shown);
    m_browser->setCurrentWidget(view());
}

// Zoomed in so that the picture overflows the area both ways.
void tst_PictureView::zoomIn()
{
    // The window is 700 x 320, so 3000 x 2000 at actual size overflows it both ways. The scroll
    // checks below make sure of it, since a key that scrolls would otherwise have nowhere to go.
    show(picture({3000, 2000}, {300, 200}));
    view()->showActualSize();
    QVERIFY(view()->horizontalScrollBar()->maximum() > 0);
    QVERIFY(view()->verticalScrollBar()->maximum() > 0);
}

// The event goes straight to the viewport and sendEvent returns once it is handled, so the menu
// has to be open by then without waiting for a choice. The answer is null if no menu came up. The
// caller closes the menu.
QMenu *tst_PictureView::openMenu(QPoint at)
{
    QWidget *viewport = view()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

bool tst_PictureView::navigateTo(const QString &path)
{
    // The spy is there before Navigate, so a signal sent during that call is caught as well.
    // wait() sees only signals that come after it starts, hence the second check.
    QSignalSpy shown(m_browser, &TWebBrowser::PictureShown);
    m_browser->Navigate(path);
    return shown.wait(10000) || !shown.isEmpty();
}

// The fitted rows start from a scale of 0.25, as 1600 x 1200 goes into 400 x 300; the others start
// at actual size, already scrolled.
void tst_PictureView::zoomKeepsThePointUnderTheAnchor_data()
{
    QTest::addColumn<bool>("fitted");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QPointF>("anchor");
    QTest::newRow("fitted, in, corner") << true << 4.0 << QPointF(10, 10);
    QTest::newRow("fitted, in, middle") << true << 1.25 << QPointF(200, 150);
    QTest::newRow("actual, out, edge") << false << 0.8 << QPointF(399, 5);
    QTest::newRow("actual, in, off centre") << false << 3.0 << QPointF(120, 260);
}

void tst_PictureView::zoomKeepsThePointUnderTheAnchor()
{
    QFETCH(bool, fitted);
    QFETCH(double, factor);
    QFETCH(QPointF, anchor);
    // The arithmetic of the zoom is tried by itself, with no widget or scroll bars.
    PictureZoom zoom;
    zoom.reset({1600, 1200});
    zoom.setArea({400, 300}, 1.0);
    zoom.setFitted(fitted);
    const QSize viewport(400, 300);
    // A fitted picture has nothing to scroll. At actual size 1200 x 900 pixels lie beyond the
    // area, so 500, 400 is well inside the range and leaves room on both sides.
    const QPoint scroll = fitted ? QPoint() : QPoint(500, 400);
    const QRectF before = zoom.pictureRect(viewport, scroll);
    // The anchor in the picture's own pixels: fitted, the picture is 400 wide for 1600, so an
    // anchor at (200, 150) is divided by 0.25 and lies at (800, 600).
    const QPointF onPicture = (anchor - before.topLeft()) / (before.width() / 1600);

    const double scale = zoom.scale();
    // zoomBy changes the scale and returns the scroll position to go with it. Both are needed to
    // find where the picture lies afterwards.
    const QPoint scrolled = zoom.zoomBy(factor, anchor, viewport, scroll);
    QVERIFY(!zoom.isFitted());
    QCOMPARE(zoom.scale(), scale * factor);
    const QRectF after = zoom.pictureRect(viewport, scrolled);
    const QPointF there = after.topLeft() + onPicture * (after.width() / 1600);
    // The scroll position is in whole pixels, so each direction may be off by half a pixel when
    // rounded; the two together make the 1.0 allowed.
    QVERIFY2((there - anchor).manhattanLength() <= 1.0,
             qPrintable(QStringLiteral("%1,%2").arg(there.x()).arg(there.y())));
}

// A step is named by a key of the list: Key_Up for the picture before, Key_Down for the one after,
// whichever key was pressed in the view.
void tst_PictureView::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("zoomed");
    QTest::addColumn<int>("step");      // what the area asks of the list; 0 none
    QTest::addColumn<QPoint>("scroll"); // the sign of the scroll it makes
    // Fitted: the arrows, Backspace and Space go through the folder.
    QTest::newRow("Left, fitted") << int(Qt::Key_Left) << false << int(Qt::Key_Up) << QPoint();
    QTest::newRow("Right, fitted") << int(Qt::Key_Right) << false << int(Qt::Key_Down) << QPoint();
    QTest::newRow("Backspace, fitted")
        << int(Qt::Key_Backspace) << false << int(Qt::Key_Up) << QPoint();
    QTest::newRow("Up, fitted") << int(Qt::Key_Up) << false << int(Qt::Key_Up) << QPoint();
    QTest::newRow("Space, fitted") << int(Qt::Key_Space) << false << int(Qt::Key_Down) << QPoint();
    // Zoomed: the keys that scroll keep scrolling; Backspace scrolls nothing.
    QTest::newRow("Left, zoomed") << int(Qt::Key_Left) << true << 0 << QPoint(-1, 0);
    QTest::newRow("Right, zoomed") << int(Qt::Key_Right) << true << 0 << QPoint(1, 0);
    QTest::newRow("Down, zoomed") << int(Qt::Key_Down) << true << 0 << QPoint(0, 1);
    QTest::newRow("Backspace, zoomed")
        << int(Qt::Key_Backspace) << true << int(Qt::Key_Up) << QPoint();
    // Keys with nothing to do with walking walk nowhere.
    QTest::newRow("Enter, fitted") << int(Qt::Key_Return) << false << 0 << QPoint();
}

// Each row starts from 0.25 and a step is a factor of 1.25: plus gives 0.3125 and minus 0.2. Zero
// can stand for fitted because no picture is shown at a scale of 0.
void tst_PictureView::zoomKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<double>("scale"); // after it, from 25 %; 0: fitted
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    QTest::newRow("+") << int(Qt::Key_Plus) << none << 0.25 * 1.25;
    QTest::newRow("+, Shift") << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << 0.25 * 1.25;
    QTest::newRow("=") << int(Qt::Key_Equal) << none << 0.25 * 1.25;
    QTest::newRow("+, keypad") << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << 0.25 * 1.25;
    QTest::newRow("-") << int(Qt::Key_Minus) << none << 0.25 / 1.25;
    QTest::newRow("Ctrl -") << int(Qt::Key_Minus) << ctrl << 0.25 / 1.25;
    QTest::newRow("1") << int(Qt::Key_1) << none << 1.0;
    QTest::newRow("Ctrl 1") << int(Qt::Key_1) << ctrl << 1.0;
    QTest::newRow("0") << int(Qt::Key_0) << none << 0.0;
    QTest::newRow("Ctrl 0") << int(Qt::Key_0) << ctrl << 0.0;
}

void tst_PictureView::zoomKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(double, scale);
    // A quarter of its size fitted in the area.
    show(picture({1600, 1200}, {400, 300}));
    // zoomBy multiplies the scale there is. Leaving the fitted state first makes that 1.0, so the
    // factor 0.25 gives just 0.25, whatever the size of the area.
    view()->setFitted(false);
    view()->zoomBy(0.25);
    QCOMPARE(view()->scale(), 0.25);
    view()->setFocus();
    QSignalSpy steps(m_browser, &TWebBrowser::StepRequested);
    QTest::keyClick(view(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (scale == 0) {
        QVERIFY(view()->isFitted());
    } else {
        QVERIFY(!view()->isFitted());
        // The scale comes from multiplying and dividing doubles, so it is compared with a small
        // tolerance.
        QVERIFY2(qAbs(view()->scale() - scale) < 1e-9,
                 qPrintable(QString::number(view()->scale())));
    }
    // A key that zooms must not also walk to another picture.
    QCOMPARE(steps.size(), 0);
}

void tst_PictureView::keys()
{
    QFETCH(int, key);
    QFETCH(bool, zoomed);
    QFETCH(int, step);
    QFETCH(QPoint, scroll);
    if (zoomed)
        zoomIn();
    else
        show(picture({800, 600}, {200, 150}));
    view()->setFocus();
    // Taken before the key is pressed, since a zoomed picture need not start at 0, 0. The row for
    // Left even needs it away from the left edge, or there would be no move to see.
    const QPoint from(view()->horizontalScrollBar()->value(), view()->verticalScrollBar()->value());
    QSignalSpy steps(m_browser, &TWebBrowser::StepRequested);

    QTest::keyClick(view(), Qt::Key(key));
    QCOMPARE(steps.size(), step ? 1 : 0);
    if (step)
        QCOMPARE(steps[0][0].toInt(), step);
    const QPoint moved =
        QPoint(view()->horizontalScrollBar()->value(), view()->verticalScrollBar()->value()) - from;
    // Only the direction is checked: a move of 20 pixels and one of 3 both become 1. How far a key
    // scrolls is left to the scroll bars.
    QCOMPARE(QPoint(qBound(-1, moved.x(), 1), qBound(-1, moved.y(), 1)), scroll);
    // Neither walking nor scrolling may change whether the picture is fitted.
    QCOMPARE(view()->isFitted(), !zoomed);
}

void tst_PictureView::clickGivesKeyboardOnly_data()
{
    QTest::addColumn<QSize>("fullSize");
    QTest::addColumn<bool>("zoomed");
    QTest::newRow("smaller than the area") << QSize(40, 30) << false;
    QTest::newRow("larger, fitted") << QSize(1600, 1200) << false;
    QTest::newRow("larger, at actual size") << QSize(1600, 1200) << true;
}

void tst_PictureView::clickGivesKeyboardOnly()
{
    QFETCH(QSize, fullSize);
    QFETCH(bool, zoomed);
    show(picture(fullSize, fullSize.scaled(400, 300, Qt::KeepAspectRatio)));
    if (zoomed)
        view()->showActualSize();
    // The field has to hold the focus at this point, or the view having it after the click would
    // prove nothing.
    QVERIFY(m_before->hasFocus());
    const double scale = view()->scale();
    const int scrolled = view()->horizontalScrollBar()->value();
    QSignalSpy steps(m_browser, &TWebBrowser::StepRequested);
    // Together with the spy on steps this catches a click taken for a command, as a double-click
    // on the same spot is one.
    QSignalSpy full(view(), &TPictureView::fullScreenWanted);

    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, QPoint(30, 30));
    QTRY_VERIFY(view()->hasFocus());
    QCOMPARE(view()->isFitted(), !zoomed);
    QCOMPARE(view()->scale(), scale);
    QCOMPARE(view()->horizontalScrollBar()->value(), scrolled);
    QCOMPARE(steps.size(), 0);
    QCOMPARE(full.size(), 0);
    QVERIFY(!m_browser->IsFullScreen());
}

void tst_PictureView::zoomLevelShowsForAMoment()
{
    // Found by its object name, so the name "zoomLevel" must stay on the label in the view.
    auto *level = view()->findChild<QLabel *>(QStringLiteral("zoomLevel"));
    QVERIFY(level);
    // Both are asked for, as a hidden label may still carry the right text.
    const auto shows = [&](const QString &text) {
        return level->isVisible() && level->text() == text;
    };

    // A picture smaller than the area is not enlarged to fit, so the level to expect is 100 %.
    show(picture({40, 30}, {40, 30}));
    QVERIFY(shows("100 %"));
    QTRY_VERIFY_WITH_TIMEOUT(!level->isVisible(), 3000);
    // Another picture at the same zoom: nothing changed, nothing shows.
    show(picture({40, 30}, {40, 30}, Qt::red));
    QVERIFY(!level->isVisible());

    view()->setFocus();
    // From 100 % one step of 1.25 gives 125 %, and the step back divides by the same factor and
    // ends at 100 % again.
    QTest::keyClick(view(), Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(shows("125 %"));
    QTest::keyClick(view(), Qt::Key_Minus, Qt::ControlModifier);
    QVERIFY(shows("100 %"));
    // Over the picture's top right corner, inside the view.
    QVERIFY(view()->rect().contains(level->geometry()));
    QVERIFY(level->geometry().center().x() > view()->width() / 2);
    QVERIFY(level->geometry().center().y() < view()->height() / 2);
    // Zoomed by the user, not fitted: the level stays in sight.
    QTest::qWait(1500);
    // The same level faded when the picture was fitted; now it stays because the zoom was chosen,
    // although the number is the same.
    QVERIFY(shows("100 %"));
    // Fitted again: it goes after a moment.
    QTest::keyClick(view(), Qt::Key_0);
    QVERIFY(view()->isFitted());
    QTRY_VERIFY_WITH_TIMEOUT(!level->isVisible(), 3000);

    // A fitted picture of another size says its own level.
    show(picture({1600, 1200}, {400, 300}));
    QVERIFY(level->isVisible());
    // The fitted scale depends on how much room the window leaves, so the text is worked out from
    // the view's own scale, rounded to whole percent.
    QCOMPARE(level->text(), QStringLiteral("%1 %").arg(qRound(view()->scale() * 100)));
}

void tst_PictureView::contextMenu()
{
    show(picture({1600, 1200}, {400, 300}));
    // Set by hand, as this picture did not come through navigation and the entries for the path
    // and the folder need one.
    view()->setFilePath(QStringLiteral("/tmp/a.png"));
    QMenu *menu = openMenu(QPoint(20, 20));
    QVERIFY(menu);
    // The texts and their order are both compared, so a command added, moved or renamed in the
    // menu has to be entered here as well.
    QCOMPARE(
        actionTexts(menu),
        (QStringList{"Копировать изображение", "Копировать путь", "Открыть папку с файлом",
                     "Увеличить", "Уменьшить", "Вписать", "100 %", "Повернуть по часовой стрелке",
                     "Повернуть против часовой стрелки", "Свойства", "Показ слайдов",
                     "Смена слайдов", "Печать…", "Удалить в корзину", "Вернуть из корзины",
                     "Во весь экран", "Выйти из программы"}));
    // Every command the keys give shows its key.
    const QList<std::pair<const char *, QKeySequence>> keys{
        {"Увеличить", Qt::Key_Plus},
        {"Уменьшить", Qt::Key_Minus},
        {"Вписать", Qt::Key_0},
        {"100 %", Qt::Key_1},
        {"Повернуть по часовой стрелке", Qt::CTRL | Qt::Key_R},
        {"Повернуть против часовой стрелки", Qt::CTRL | Qt::Key_L},
        {"Свойства", Qt::ALT | Qt::Key_Enter},
        {"Печать…", Qt::CTRL | Qt::Key_P},
        {"Удалить в корзину", Qt::Key_Delete},
        {"Вернуть из корзины", Qt::CTRL | Qt::Key_Z},
        {"Во весь экран", Qt::Key_F11},
        {"Выйти из программы", Qt::CTRL | Qt::Key_Q}};
    for (const auto &[text, key] : keys)
        QCOMPARE(actionNamed(menu, QString::fromUtf8(text))->shortcut(), key);
    // Nothing in the trash of this run: nothing to put back.
    QVERIFY(!actionNamed(menu, "Вернуть из корзины")->isEnabled());
    // Fitted already: only the other zoom is offered.
    QVERIFY(!actionNamed(menu, "Вписать")->isEnabled());
    // trigger() runs the command but leaves the menu open, so each menu is closed before the next
    // is asked for; otherwise the old one could still be the active popup.
    actionNamed(menu, "100 %")->trigger();
    menu->close();
    QCOMPARE(view()->scale(), 1.0);
    QVERIFY(!view()->isFitted());

    // The menu is opened again after each command, because which entries are enabled or checked is
    // to be seen in a menu opened in the new state.
    menu = openMenu(QPoint(20, 20));
    QVERIFY(menu);
    QVERIFY(!actionNamed(menu, "100 %")->isEnabled());
    actionNamed(menu, "Вписать")->trigger();
    menu->close();
    QVERIFY(view()->isFitted());

    menu = openMenu(QPoint(20, 20));
    QVERIFY(menu);
    QVERIFY(!actionNamed(menu, "Во весь экран")->isChecked());
    actionNamed(menu, "Во весь экран")->trigger();
    menu->close();
    // isFullScreen is the window state Qt reports, which may come a little after the request;
    // IsFullScreen is the area's own answer. Both have to agree.
    QTRY_VERIFY(m_browser->isFullScreen());
    QVERIFY(m_browser->IsFullScreen());
    menu = openMenu(QPoint(20, 20));
    QVERIFY(menu);
    QVERIFY(actionNamed(menu, "Во весь экран")->isChecked());
    actionNamed(menu, "Во весь экран")->trigger();
    menu->close();
    QTRY_VERIFY(!m_browser->IsFullScreen());
    // Leaving full screen has to give the area back to its old parent and not leave it a window of
    // its own.
    QCOMPARE(m_browser->parentWidget(), m_window.get());

    // Nothing shown: nothing to copy or open.
    view()->clear();
    view()->setFilePath({});
    menu = openMenu(QPoint(20, 20));
    QVERIFY(menu);
    // With neither a picture nor a path, the two zoom entries are disabled as well: there is no
    // size to fit or to show.
    for (const char *text : {"Копировать изображение", "Копировать путь", "Открыть папку с файлом",
                             "Вписать", "100 %"})
        QVERIFY2(!actionNamed(menu, QString::fromUtf8(text))->isEnabled(), text);
    menu->close();
}

void tst_PictureView::copiesAndOpensFolder()
{
    QTemporaryDir dir;
    // The canonical path has no symbolic links in it, so a temporary folder reached through one
    // does not upset the comparisons of paths below. The folder's name has a space and Cyrillic
    // letters, which a URL must encode.
    const QString folder = PathFromBytes(QFile::encodeName(QDir(dir.path()).canonicalPath())) +
                           QStringLiteral("/Папка с фото");
    QVERIFY(QDir().mkpath(folder));
    const QString small = folder + QStringLiteral("/Мост 1.png");
    const QString large = folder + QStringLiteral("/Мост 2.png");
    QImage smallImage(40, 30, QImage::Format_RGB32);
    smallImage.fill(Qt::red);
    QVERIFY(smallImage.save(small));
    QImage largeImage(1600, 1200, QImage::Format_RGB32);
    largeImage.fill(Qt::blue);
    // One yellow pixel in the last corner: a copy scaled up from the smaller image shown, or one
    // cut short, would not have it there.
    largeImage.setPixel(1599, 1199, qRgb(255, 255, 0));
    QVERIFY(largeImage.save(large));
    QClipboard *clipboard = QGuiApplication::clipboard();

    // The path the area was navigated to, as the user reads it.
    QVERIFY(navigateTo(small));
    QCOMPARE(view()->filePath(), small);
    QMenu *menu = openMenu(QPoint(20, 20));
    QVERIFY(menu);
    actionNamed(menu, "Копировать путь")->trigger();
    menu->close();
    QCOMPARE(clipboard->text(), small);

    // Held at its own size: copied at once.
    clipboard->clear();
    view()->copyPicture();
    // Checked without waiting: the pixels held are already all there are, so no decode comes in
    // between.
    QCOMPARE(clipboard->image().size(), QSize(40, 30));
    QCOMPARE(clipboard->image().pixel(0, 0), qRgb(255, 0, 0));

    // Shown smaller than it is: the copy is the whole picture, decoded anew.
    QVERIFY(navigateTo(large));
    // The case needs a picture held smaller than it is. The area is narrower than 1600 pixels, so
    // the decode for it is too.
    QVERIFY(view()->image().width() < 1600);
    // Emptied first, so that the image copied before cannot be taken for the new one.
    clipboard->clear();
    menu = openMenu(QPoint(20, 20));
    QVERIFY(menu);
    actionNamed(menu, "Копировать изображение")->trigger();
    menu->close();
    // The whole picture has to be decoded before it can be copied, so the clipboard is asked again
    // and again for up to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(clipboard->image().size(), QSize(1600, 1200), 10000);
    QCOMPARE(clipboard->image().pixel(1599, 1199), qRgb(255, 255, 0));

    // The folder goes to the desktop's opener as a URL naming exactly it.
    QTemporaryDir bin;
    const QString asked = bin.filePath(QStringLiteral("asked"));
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    QFile script(opener);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$1\" > '%1'\n").arg(asked).toUtf8());
    // Closed before it is run, so that the whole script is on disk and no longer open for writing.
    script.close();
    QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // The folder with the script is all that is left in PATH, so no real xdg-open can be found
    // there. The script still runs, as it names /bin/sh in full and echo is built into the shell.
    qputenv("PATH", QFile::encodeName(bin.path()));
    // A failed check returns from the test at once; the guard puts PATH back on that way out too,
    // for the tests that follow.
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    menu = openMenu(QPoint(20, 20));
    QVERIFY(menu);
    actionNamed(menu, "Открыть папку с файлом")->trigger();
    menu->close();
    // Empty both before the file exists and while the shell has made it but not yet written to it,
    // so waiting for some text covers both.
    const auto said = [&] {
        QFile file(asked);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    };
    QTRY_VERIFY(!said().isEmpty());
    // Compared as URLs and then as a local path, so the folder's name has to survive the encoding
    // and come back the same.
    QCOMPARE(QUrl::fromEncoded(said()), UrlFromPath(folder));
    QCOMPARE(QUrl::fromEncoded(said()).toLocalFile(), folder);
}

void tst_PictureView::fullScreenRoundTrip_data()
{
    QTest::addColumn<QString>("enter");
    QTest::addColumn<QString>("leave");
    QTest::addColumn<bool>("onPicture");
    QTest::newRow("F11, Esc") << "F11"
                              << "Esc" << true;
    QTest::newRow("double-click, F11") << "double-click"
                                       << "F11" << true;
    QTest::newRow("Enter, Esc") << "Enter"
                                << "Esc" << true;
    QTest::newRow("Enter, Enter") << "Enter"
                                  << "Enter" << true;
    // A message in the area, which has no keys of its own.
    QTest::newRow("message: F11, Esc") << "F11"
                                       << "Esc" << false;
}

void tst_PictureView::fullScreenRoundTrip()
{
    QFETCH(QString, enter);
    QFETCH(QString, leave);
    QFETCH(bool, onPicture);
    if (onPicture) {
        show(picture({1600, 1200}, {400, 300}));
    } else {
        QSignalSpy message(m_browser, &TWebBrowser::MessageShown);
        // There is no such file, so the area shows a message naming it in place of a picture.
        m_browser->Navigate(QStringLiteral("/nonexistent/quillom/picture.png"));
        QVERIFY(message.wait(5000));
    }
    const QRect geometry = m_browser->geometry();
    // The place in the layout is kept along with the geometry, as the area has to come back
    // between the two fields and not at the end.
    const int index = m_layout->indexOf(m_browser);
    // Tab from the field before reaches a picture; a message takes a click.
    if (onPicture)
        QTest::keyClick(m_before, Qt::Key_Tab);
    else
        for (QLabel *label : m_browser->currentWidget()->findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("picture.png")))
                QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
    // The very widget that has the focus now has to have it again in full screen and after it.
    QWidget *inArea = QApplication::focusWidget();
    QVERIFY(inArea && m_browser->isAncestorOf(inArea));

    // Keys go to whatever has the focus at that moment, as a user's would, so losing it on the way
    // fails the test. The double-click always goes to the picture.
    const auto press = [&](const QString &how) {
        QWidget *target = QApplication::focusWidget();
        QVERIFY(target);
        if (how == "double-click")
            QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
        else
            QTest::keyClick(target, how == "F11"   ? Qt::Key_F11
                                    : how == "Esc" ? Qt::Key_Escape
                                                   : Qt::Key_Return);
    };
    press(enter);
    // The area's own answer holds at once, while the state, the size and the focus of the window
    // are waited for.
    QVERIFY(m_browser->IsFullScreen());
    QVERIFY(m_browser->isWindow());
    QTRY_VERIFY(m_browser->isFullScreen());
    QTRY_COMPARE(m_browser->geometry(), m_browser->screen()->geometry());
    QTRY_COMPARE(QApplication::focusWidget(), inArea);
    // Something holds the area's place in the window meanwhile.
    QVERIFY(m_layout->itemAt(index)->widget());
    // The item at the area's old index is another widget now, which keeps the two fields from
    // moving together while the area is away.
    QVERIFY(m_layout->itemAt(index)->widget() != m_browser);
    QVERIFY(m_after->isVisible());

    press(leave);
    QVERIFY(!m_browser->IsFullScreen());
    QCOMPARE(m_browser->parentWidget(), m_window.get());
    QVERIFY(!m_browser->isWindow());
    QCOMPARE(m_layout->indexOf(m_browser), index);
    // Three again: whatever held the place has been taken out of the layout.
    QCOMPARE(m_layout->count(), 3);
    QTRY_COMPARE(m_browser->geometry(), geometry);
    QVERIFY(m_browser->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), inArea);
    // The tab order is as before.
    if (onPicture) {
        // Being moved to a window of its own and back can put a widget elsewhere in the tab order,
        // so Tab is followed from the first field through the area to the last.
        m_before->setFocus();
        QTest::keyClick(m_before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), inArea);
        QTest::keyClick(inArea, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_after);
    }
    // Esc outside full screen is not taken.
    QSignalSpy full(view(), &TPictureView::fullScreenWanted);
    QTest::keyClick(view(), Qt::Key_Escape);
    QCOMPARE(full.size(), 0);
    QVERIFY(!m_browser->IsFullScreen());
}

void tst_PictureView::closingEitherWindowPutsAreaBack_data()
{
    QTest::addColumn<bool>("areaWindow");
    QTest::newRow("the full-screen window") << true;
    QTest::newRow("the window it came from") << false;
}

// The area has to go home whichever window is closed, as the window it came from owns it and would
// otherwise be left with a gap.
void tst_PictureView::closingEitherWindowPutsAreaBack()
{
    QFETCH(bool, areaWindow);
    show(picture({1600, 1200}, {400, 300}));
    const QRect geometry = m_browser->geometry();
    m_browser->SetFullScreen(true);
    QTRY_VERIFY(m_browser->isFullScreen());

    if (areaWindow) {
        // close() returns false when the widget does not accept it. The area gives up full screen
        // instead and the main window stays open.
        QVERIFY(m_browser->close() == false); // refused: it only goes back
        QVERIFY(m_window->isVisible());
    } else {
        // Closing only hides this window, which lives until cleanup(), so the area's parent and
        // geometry can still be checked below.
        QVERIFY(m_window->close());
        QVERIFY(!m_window->isVisible());
    }
    QVERIFY(!m_browser->IsFullScreen());
    QCOMPARE(m_browser->parentWidget(), m_window.get());
    QTRY_COMPARE(m_browser->geometry(), geometry);
    // No stray window is left open.
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(top == m_window.get() || !top->isVisible() || qobject_cast<QMenu *>(top),
                 qPrintable(top->metaObject()->className()));
}

void tst_PictureView::framesComeFromWhoeverAnswers()
{
    // A view alone: nobody but the test answers.
    TPictureView alone;
    alone.resize(200, 150);
    // Made before setPicture, since the first request comes during that call: the count is checked
    // below without any waiting.
    QSignalSpy wanted(&alone, &TPictureView::frameWanted);
    DecodedPicture first = picture({20, 20}, {20, 20}, Qt::red);
    // The number ties requests and frames together: the view sends 7 with each request and takes
    // only frames that carry 7.
    first.animationSession = 7;
    first.frameDelay = 30;
    alone.setPicture(first);
    QVERIFY(alone.isAnimated());
    QCOMPARE(wanted.size(), 1);
    QCOMPARE(wanted[0][0].toULongLong(), 7u);

    // Another session's frame, or a second one for one asked, is not shown.
    DecodedPicture stray = picture({20, 20}, {20, 20}, Qt::green);
    stray.animationSession = 6;
    // Comes while a frame is being waited for, so the wrong session is the only reason to refuse
    // it. It must not use up the request either, or the blue frame after it would be refused.
    alone.frameArrived(stray);
    DecodedPicture next = picture({20, 20}, {20, 20}, Qt::blue);
    next.animationSession = 7;
    next.frameDelay = 30;
    alone.frameArrived(next);
    DecodedPicture extra = stray;
    extra.animationSession = 7;
    // The right session this time, but the blue frame has already answered the only request. If it
    // were taken, the picture would turn green.
    alone.frameArrived(extra);
    // Waited for, as a frame that has arrived is shown only when the one before it has had its
    // time.
    QTRY_COMPARE(alone.image().pixel(0, 0), qRgb(0, 0, 255));
    QTRY_COMPARE(wanted.size(), 2); // the one after, once this one shows
    alone.frameArrived(stray);
    // Long enough for a frame wrongly accepted to show itself, as the delay given is 30.
    QTest::qWait(100);
    QCOMPARE(alone.image().pixel(0, 0), qRgb(0, 0, 255));

    // A failure ends the play on the frame shown, and nothing more is asked.
    DecodedPicture failed;
    failed.animationSession = 7;
    alone.frameArrived(failed);
    // The play ends within the call itself, while the picture keeps the last good frame.
    QVERIFY(!alone.isAnimated());
    QTest::qWait(100);
    QCOMPARE(wanted.size(), 2);
    QCOMPARE(alone.image().pixel(0, 0), qRgb(0, 0, 255));
}

// The budget in the test is 16 MB, so an enlarged drawing can be sharp only if just the part in
// view is drawn at the zoom. At 32 times, 2000 x 1500 would be 64000 x 48000 pixels.
void tst_PictureView::drawingSharpWhenZoomed_data()
{
    // Black up to x = 50.5: at its own size column 50 is grey, and enlarged
    // that grey spreads over as many pixels as the zoom.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("background");
    QTest::addColumn<int>("turn"); // quarters clockwise
    QTest::newRow("400 %") << QSize(200, 150) << 4.0 << "#fff" << 0;
    QTest::newRow("400 %, transparent") << QSize(200, 150) << 4.0 << "none" << 0;
    // 12 GB of pixels at this zoom.
    QTest::newRow("3200 % of a large drawing") << QSize(2000, 1500) << 32.0 << "#fff" << 0;
    QTest::newRow("800 %, turned right") << QSize(200, 150) << 8.0 << "#fff" << 1;
    QTest::newRow("800 %, turned over") << QSize(200, 150) << 8.0 << "#fff" << 2;
    QTest::newRow("800 %, turned left") << QSize(200, 150) << 8.0 << "#fff" << 3;
}

void tst_PictureView::drawingSharpWhenZoomed()
{
    QFETCH(QSize, size);
    QFETCH(double, zoom);
    QFETCH(QString, background);
    QFETCH(int, turn);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("edge.svg"));
    QVERIFY(writeFile(path, QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' "
                                           "height='%2'><rect width='%1' height='%2' fill='%3'/>"
                                           "<rect width='50.5' height='%2' fill='#000'/></svg>")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(background)
                                .toUtf8()));
    QVERIFY(navigateTo(path));
    QCOMPARE(view()->fullSize(), size);
    // 16777216 bytes are room for 4194304 pixels of four bytes, more than the area in this window
    // has.
    const qint64 budget = qint64(16) << 20;
    view()->setMemoryLimit(budget);
    view()->turnBy(turn);
    // Kept to show at the end that zooming did not make the view decode the whole drawing any
    // larger.
    const QSize held = view()->image().size();

    // zoomBy takes a factor and not a scale, so the zoom wanted is divided by the scale there is.
    view()->zoomBy(zoom / view()->scale());
    QCOMPARE(view()->scale(), zoom);
    // Turned right the left edge is on top, turned left at the bottom. The
    // edge is brought to the middle of the area, once its scroll bars show.
    const bool across = turn % 2 == 0;
    // Unturned the black part is on the left, turned right it is on top: it comes first along the
    // line measured. Turned over or left it comes last.
    const bool blackFirst = turn < 2;
    // Where black comes last the edge is counted from the other end: 200 - 50.5 = 149.5, which at
    // 8 times is pixel 1196. Unturned at 4 times it is 50.5 x 4 = 202.
    const double edgeAt = blackFirst ? 50.5 : size.width() - 50.5;
    const int edge = qRound(edgeAt * zoom);
    // Scroll bars that appear make the viewport smaller, so their layout is let through before its
    // size is read.
    QTest::qWait(50);
    QScrollBar *bar = across ? view()->horizontalScrollBar() : view()->verticalScrollBar();
    const QSize area = view()->viewport()->size();
    bar->setValue(edge - (across ? area.width() : area.height()) / 2);
    // Along the edge, away from the corner: a part asked the wrong way up
    // would not hold it.
    QScrollBar *along = across ? view()->verticalScrollBar() : view()->horizontalScrollBar();
    along->setValue(along->maximum());

    // Across the edge: black on its side, white or the squares behind a
    // clear drawing on the other, and no grey between but the one
    // antialiased pixel.
    QString seen;
    // Tried over and over until the sharp part has arrived, so it takes a new picture of the
    // viewport every time and returns false instead of failing.
    const auto sharp = [&] {
        const QImage shot = view()->viewport()->grab().toImage();
        const int length = across ? shot.width() : shot.height();
        const auto grey = [&](int i) {
            return qGray(across ? shot.pixel(i, shot.height() / 2)
                                : shot.pixel(shot.width() / 2, i));
        };
        // The edge in the viewport's own pixels. Too close to either end there would not be enough
        // pixels on both sides to judge by.
        const int at = edge - bar->value();
        if (at < 4 || at > length - 4)
            return false;
        // Counts the pixels neither black nor light. A coarse image enlarged 4 times would spread
        // its one grey column over about four of them; a sharp drawing has one at most.
        int ramp = 0;
        for (int i = 1; i < length - 1; ++i)
            ramp += grey(i) > 24 && grey(i) < 190;
        seen.clear();
        for (int i = at - 5; i < at + 5; ++i)
            seen += QString::number(grey(i)) + u' ';
        // The pixels at and just before the edge are left free for the antialiasing: with black
        // first and the edge at 200, 198 must be black and 201 light; with black last the two
        // change places.
        const int black = grey(blackFirst ? at - 2 : at + 1);
        const int light = grey(blackFirst ? at + 1 : at - 2);
        return ramp <= 1 && black <= 24 && light >= 190;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(sharp(), qPrintable(seen), 20000);
    // Only the part in view, at the zoom, within the budget.
    QCOMPARE(view()->regionShownScale(), zoom);
    const QRect region = view()->regionShown();
    // A quarter turn swaps the sides: 200 x 150 becomes 150 x 200, which at 8 times is 1200 x
    // 1600, and the region is counted in that turned picture.
    const QSize shown = turn % 2 ? size.transposed() : size;
    QVERIFY(QRect(QPoint(), PictureScaledSize(shown, zoom)).contains(region));
    // Worked out in 64 bits, four bytes a pixel, so that a region far too large would be reported
    // and not overflow.
    QVERIFY2(qint64(region.width()) * region.height() * 4 <= budget,
             qPrintable(QStringLiteral("%1 x %2").arg(region.width()).arg(region.height())));

    // Nor is the whole decoded larger under it, which for a large drawing
    // would take the whole budget.
    QTest::qWait(500);
    // The wait gives a larger decode time to arrive, had one been asked for.
    QCOMPARE(view()->image().size(), held);

    // Back at its own size the part is let go.
    view()->showActualSize();
    // Waited for, as the part may be let go only after the call has returned.
    QTRY_VERIFY(view()->regionShown().isEmpty());
}

QUILLOM_TEST_MAIN(tst_PictureView)
#include "tst_pictureview.moc"
