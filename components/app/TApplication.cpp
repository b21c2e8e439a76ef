#include "TApplication.h"

#include "CommandLine.h"
#include "Exceptions.h"
#include "Graphics.h"
#include "PathText.h"
#include "QuitOnSignal.h"
#include "SilentHome.h"
#include "StartupWarmUp.h"

#include <QCloseEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <QWidget>
#include <clocale>

TApplication *Application = nullptr;

namespace {
// How long the start waits for a home folder on a share to answer.
constexpr int kHomeWaitMs = 250;

CommandLine &startCommandLine()
{
    static CommandLine line;
    return line;
}

// What has to happen before Qt reads the command line and the home folder.
int &beforeQt(int &argc, char **argv)
{
    SilentHome::TurnAway(kHomeWaitMs);
    // Overlaps Qt's own start: the fonts are not needed before the first form.
    StartupWarmUp::Start();
    startCommandLine().Split(argc, argv);
    return argc;
}
} // namespace

// No shared GL contexts here: asking for them loads the GL driver at once; the
// web page module makes its own on the first page.
TApplication::TApplication(int &argc, char **argv) : QApplication(beforeQt(argc, argv), argv)
{
    Application = this;
    startCommandLine().Rejoin(argc, argv);
    // The program's arguments, Qt's own options taken out, kept as bytes.
    for (int i = 0; i < argc; ++i)
        m_params.append(PathFromBytes(QByteArray(argv[i])));
    // QApplication takes the whole C locale from the environment. Decoding
    // libraries print and parse numbers with printf and strtod, and a decimal
    // comma (ru_RU) breaks their vector output. Dates and times are worded by
    // QLocale, which reads the environment by itself.
    std::setlocale(LC_NUMERIC, "C");
    setQuitOnLastWindowClosed(false);
    // On Wayland a window is matched to its desktop entry by this name.
    setDesktopFileName(QStringLiteral(QUILLOM_APP_ID));
    new QuitOnSignal(this);
    loadTranslations();
}

void TApplication::loadTranslations()
{
    // Qt's own texts (standard buttons, the text fields' menus) follow the
    // program's language; its own texts are Russian whatever the locale.
    const QLocale locale;
    if (locale.language() != QLocale::Russian)
        return;
    auto *translator = new QTranslator(this);
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    else
        delete translator;
}

TApplication::~TApplication()
{
    StartupWarmUp::Wait();
    // Later forms may refer to earlier ones; free them in reverse order.
    while (!m_forms.empty()) {
        delete m_forms.back().data();
        m_forms.pop_back();
    }
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // One reading of the font configuration: Qt's would start a second.
    StartupWarmUp::Wait();
    InstallFontSubstitutes();
}

QString TApplication::Title() const
{
    return applicationName();
}

void TApplication::adoptForm(QWidget *form)
{
    if (!m_mainForm)
        m_mainForm = form;
    else
        form->setAttribute(Qt::WA_QuitOnClose, false);
    m_forms.push_back(form);
}

void TApplication::afterFirstPaint(std::function<void()> then)
{
    if (m_painted || !m_mainForm) {
        then();
        return;
    }
    if (m_afterPaint.empty())
        m_mainForm->installEventFilter(this);
    m_afterPaint.push_back(std::move(then));
}

bool TApplication::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched == m_mainForm && !m_painted) {
        m_painted = true;
        m_mainForm->removeEventFilter(this);
        // Once this paint has gone out to the screen.
        QMetaObject::invokeMethod(
            this,
            [this] {
                for (auto &then : std::exchange(m_afterPaint, {}))
                    Dispatch(then);
            },
            Qt::QueuedConnection);
    }
    return QApplication::eventFilter(watched, event);
}

int TApplication::Run()
{
    if (!m_mainForm)
        return 0;
    if (m_mainForm->property("WindowState").toString() == QLatin1String("wsMaximized"))
        m_mainForm->showMaximized();
    else
        m_mainForm->show();
    return exec();
}

void TApplication::HandleException()
{
    try {
        throw;
    } catch (const Exception &e) {
        ShowException(e.Message());
    } catch (const std::exception &e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(tr("Неизвестная ошибка"));
    }
}

void TApplication::ShowException(const QString &message)
{
    if (OnException) {
        OnException(message);
        return;
    }
    QMessageBox::critical(activeWindow(), Title(), message);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    try {
        handled = QApplication::notify(receiver, event);
    } catch (...) {
        HandleException();
        return false;
    }
    // Closing the main form ends the program, whatever else is showing.
    if (event->type() == QEvent::Close && receiver == m_mainForm && event->isAccepted())
        QMetaObject::invokeMethod(this, &QCoreApplication::quit, Qt::QueuedConnection);
    return handled;
}
