// The baseline of the start-up benchmark: the smallest comparable Qt program,
// a maximized main window with a menu and a status bar, linking Qt Widgets only.

#include "StartupProbe.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

int main(int argc, char *argv[])
{
    StartupStage("main");
    QApplication app(argc, argv);
    StartupStage("application");
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.menuBar()->addAction(QStringLiteral("О..."));
    window.setCentralWidget(new QWidget);
    window.statusBar()->showMessage(QStringLiteral("bare"));
    StartupStage("window");
    PaintProbe probe;
    window.installEventFilter(&probe);
    window.showMaximized();
    return app.exec();
}
