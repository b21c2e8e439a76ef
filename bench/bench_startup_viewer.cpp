// The viewer's side of the start-up benchmark: the program's own main block
// with a probe on the main window. With a page's path as argument it then
// shows that page and reports when its title has arrived.

#include "StartupProbe.h"
#include "TApplication.h"
#include "TWebBrowser.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QElapsedTimer>

int main(int argc, char *argv[])
{
    StartupStage("main");
    const QString page = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    TApplication application(argc, argv);
    StartupStage("application");
    // The page is shown after the first paint, not opened at start.
    application.SetParams({application.ParamStr(0)});
    Application->Initialize();
    StartupStage("initialized");
    Application->CreateForm(Form1);
    Application->CreateFormLater(Form2);
    StartupStage("window");
    QElapsedTimer pageTimer;
    PaintProbe probe(page.isEmpty() ? std::function<void()>() : [&] {
        auto *browser = Form1->findChild<TWebBrowser *>();
        pageTimer.start();
        browser->Navigate(page);
        auto *poll = new QTimer(browser);
        QObject::connect(poll, &QTimer::timeout, [&, browser] {
            QWidget *view = browser->PageWidget();
            if (!view || view->property("title").toString() != QStringLiteral("first"))
                return;
            std::printf("page %s %ld\n",
                        QByteArray::number(pageTimer.nsecsElapsed() / 1e6, 'f', 1).constData(),
                        residentKiB());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        poll->start(2);
    });
    Form1->installEventFilter(&probe);
    return Application->Run();
}
