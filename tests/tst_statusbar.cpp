// The status bar's panels: each sunken on its own, two pixels apart, as the
// original platform draws them.

#include "TStatusBar.h"
#include "TestApp.h"

#include <QImage>
#include <QLabel>

class tst_StatusBar : public QObject
{
    Q_OBJECT
private slots:
    void panelsSunkenAndApart();
};

void tst_StatusBar::panelsSunkenAndApart()
{
    QWidget window;
    auto *bar = new TStatusBar(&window);
    bar->SetPanelWidths(QStringLiteral("300,500"));
    bar->setGeometry(0, 0, 800, 19);
    window.resize(800, 19);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bar->SetPanelText(0, QStringLiteral("Время и дата: 24.12.2002 12:00:00"));

    const auto panels = bar->findChildren<QLabel *>();
    QCOMPARE(panels.size(), 2);
    const QRect first = panels[0]->geometry().translated(panels[0]->parentWidget()->pos());
    const QRect second = panels[1]->geometry().translated(panels[1]->parentWidget()->pos());
    QCOMPARE(first.width(), 300);
    QCOMPARE(second.left() - first.right() - 1, 2);
    QVERIFY(second.right() > 700); // the last panel takes the rest

    const QImage image = bar->grab().toImage();
    const QPalette palette = bar->palette();
    for (const QRect &r : {first, second}) {
        const int y = r.center().y();
        // Sunken: shadow along the top and left, light along the bottom and right.
        QCOMPARE(image.pixel(r.left(), y), palette.color(QPalette::Dark).rgb());
        QCOMPARE(image.pixel(r.center().x(), r.top()), palette.color(QPalette::Dark).rgb());
        QCOMPARE(image.pixel(r.right(), y), palette.color(QPalette::Light).rgb());
        QCOMPARE(image.pixel(r.center().x(), r.bottom()), palette.color(QPalette::Light).rgb());
    }
    // Between them the bar's own face.
    QCOMPARE(image.pixel(first.right() + 1, first.center().y()),
             palette.color(QPalette::Window).rgb());
}

QUILLOM_TEST_MAIN(tst_StatusBar)
#include "tst_statusbar.moc"
