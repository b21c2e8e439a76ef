#include "WebPageView.h"

#include "LocalFiles.h"
#include "PageBars.h"
#include "SystemMemory.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QLibraryInfo>
#include <QMenu>
#include <QPointer>
#include <QPrinter>
#include <QTimer>
#include <QTranslator>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFindTextResult>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

// A page whose dialogs cannot trap the user: alert shows as a notice over the
// page (the first of each load; later ones are dropped), and confirm and
// prompt are asked in a bar over the page while the rest of the program goes
// on. Navigations and new windows are left to the view.
class LocalPage : public QWebEnginePage
{
    Q_OBJECT
public:
    LocalPage(QWebEngineProfile *profile, QObject *parent, QuestionBar *bar)
        : QWebEnginePage(profile, parent), m_bar(bar)
    {
        connect(this, &QWebEnginePage::loadStarted, this, [this] { m_noticed = false; });
    }

    std::function<bool(const QUrl &, NavigationType, bool)> navigation;
    std::function<QWebEnginePage *()> window;

    // The page is left: a question still open is answered "cancel", and the
    // page goes once it has its answer.
    void retire()
    {
        m_retired = true;
        if (!m_loop)
            return deleteLater();
        // Its view may go before the engine has the answer.
        setParent(nullptr);
        m_loop->quit();
    }

signals:
    void flooding();

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool mainFrame) override
    {
        return !navigation || navigation(url, type, mainFrame);
    }
    QWebEnginePage *createWindow(WebWindowType) override { return window ? window() : nullptr; }
    void javaScriptAlert(const QUrl &, const QString &message) override
    {
        if (!m_noticed && m_bar && !m_bar->isAsking())
            m_bar->tell(message);
        m_noticed = true;
    }
    bool javaScriptConfirm(const QUrl &, const QString &message) override
    {
        QString value;
        return ask(message, false, &value);
    }
    bool javaScriptPrompt(const QUrl &, const QString &message, const QString &value,
                          QString *result) override
    {
        QString answer = value;
        if (!ask(message, true, &answer))
            return false;
        *result = answer;
        return true;
    }
    // A file dialog is modal too; a local page has nothing to upload.
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override
    {
        return {};
    }
    // Nothing a page writes to its console is kept. The console of its
    // documents is silenced inside the renderer (see Quiet below); what still
    // comes (from its workers) beyond a burst and a slow trickle stops the
    // page: messages come faster than a busy program takes them, and would
    // pile up on their way here.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {
        if (!m_clock.isValid())
            m_clock.start();
        const qint64 now = m_clock.elapsed();
        m_allowance = std::min<double>(Burst, m_allowance + (now - m_last) * PerSecond / 1000.0);
        m_last = now;
        if (--m_allowance < 0 && !m_flooding) {
            m_flooding = true;
            emit flooding();
        }
    }

private:
    // The engine waits for the answer, so the bar is waited for in an event
    // loop of its own: the list, the clock and other files go on meanwhile.
    bool ask(const QString &message, bool withField, QString *value)
    {
        if (m_loop || m_retired || !m_bar)
            return false;
        QEventLoop loop;
        m_loop = &loop;
        bool ok = false;
        connect(m_bar.data(), &QuestionBar::answered, &loop, [&](bool answer) {
            ok = answer;
            if (ok && m_bar)
                *value = m_bar->fieldText();
            loop.quit();
        });
        m_bar->ask(message, withField, *value);
        loop.exec();
        m_loop = nullptr;
        if (m_retired) {
            if (m_bar && m_bar->isAsking())
                m_bar->answer(false);
            deleteLater();
            return false;
        }
        return ok;
    }

    QPointer<QuestionBar> m_bar;
    QEventLoop *m_loop = nullptr;
    bool m_retired = false;
    bool m_noticed = false;
    static constexpr int Burst = 200;
    static constexpr int PerSecond = 10;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_allowance = Burst;
    bool m_flooding = false;
};

// What a page opens as a window from a click: never shown, it hands the
// address it was opened for to the view and goes.
class WindowCatcher : public QWebEnginePage
{
public:
    WindowCatcher(QWebEngineProfile *profile, QObject *parent,
                  std::function<void(const QUrl &)> caught)
        : QWebEnginePage(profile, parent), m_caught(std::move(caught))
    {
        QTimer::singleShot(10000, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool mainFrame) override
    {
        if (!mainFrame || m_done || url.scheme() == QLatin1String("about"))
            return false;
        m_done = true;
        QTimer::singleShot(0, this, [this, url] {
            m_caught(url);
            deleteLater();
        });
        return false;
    }

private:
    std::function<void(const QUrl &)> m_caught;
    bool m_done = false;
};

namespace {

QWebEngineProfile *g_profile = nullptr;
LocalFiles *g_files = nullptr;

constexpr qint64 ScriptHeapBytes = qint64(512) << 20;

bool russian()
{
    return QLocale().language() == QLocale::Russian;
}

// The engine's flags: a renderer's script heap bounded, and under a Russian
// locale the engine's own texts (form checks, its buttons) in Russian. A
// value the user gave stays.
void setEngineFlags()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const auto add = [&flags](const QByteArray &flag) {
        flags += QByteArray(flags.isEmpty() ? "" : " ") + flag;
    };
    if (!flags.contains("--js-flags"))
        add("--js-flags=--max-old-space-size=" + QByteArray::number(ScriptHeapBytes >> 20));
    if (!flags.contains("--lang") && russian())
        add("--lang=ru");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// The engine's own texts (its menus and messages) in the user's language; the
// program's own Qt texts are loaded by the application.
void loadTranslations()
{
    if (!russian())
        return;
    auto *translator = new QTranslator(qApp);
    if (translator->load(QLocale(), QStringLiteral("qtwebengine"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

// Runs in every document before its own scripts: what a page writes to its
// console, and the errors it leaves uncaught, stay in its renderer, so a page
// that logs without end costs the program nothing.
const char Quiet[] = R"(
(function () {
  var quiet = function () {};
  var c = window.console;
  Object.getOwnPropertyNames(c).forEach(function (k) {
    if (typeof c[k] === 'function') { try { c[k] = quiet; } catch (e) {} }
  });
  var hush = function (e) { e.preventDefault(); };
  window.addEventListener('error', hush, true);
  window.addEventListener('unhandledrejection', hush, true);
})();
)";

// The engine starts here, on the first view: its flags go first.
QWebEngineProfile *profile()
{
    if (g_profile)
        return g_profile;
    setEngineFlags();
    loadTranslations();
    // Off the record: nothing a page stores outlives the program.
    g_profile = new QWebEngineProfile(qApp);
    g_files = new LocalFiles(g_profile);
    if (russian())
        g_profile->setHttpAcceptLanguage(QStringLiteral("ru-RU,ru;q=0.9,en;q=0.5"));
    QWebEngineSettings *settings = g_profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // The area tells of an address that fails in its own words.
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // Only a click opens a window (and then the area takes its address).
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    QWebEngineScript quiet;
    quiet.setName(QStringLiteral("quiet"));
    quiet.setSourceCode(QString::fromLatin1(Quiet));
    quiet.setInjectionPoint(QWebEngineScript::DocumentCreation);
    quiet.setWorldId(QWebEngineScript::MainWorld);
    quiet.setRunsOnSubFrames(true);
    g_profile->scripts()->insert(quiet);
    return g_profile;
}

// Three quarters of what the system can still give, as it is when the page
// comes: the machine's free memory, or the room left in this program's
// control group when that is less.
qint64 availableBudget()
{
    qint64 available = SystemMemory::Available();
    if (available <= 0)
        available = SystemMemory::Usable() / 2;
    return std::max<qint64>(available / 4 * 3, qint64(256) << 20);
}

// Data (the heap and every private writable mapping) a process may hold.
// Only the soft limit, which a later, larger budget may raise again.
void limitData(qint64 pid, qint64 bytes)
{
    rlimit limit{};
    if (::prlimit(pid_t(pid), RLIMIT_DATA, nullptr, &limit) != 0)
        return;
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? rlim_t(bytes) : std::min(rlim_t(bytes), limit.rlim_max);
    ::prlimit(pid_t(pid), RLIMIT_DATA, &limit, nullptr);
}

qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // pid (comm) state ppid ...: comm may hold blanks and brackets.
    return line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

bool isZygote(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--type=zygote");
}

// Data and stack a process holds, in bytes; -1 when it is gone.
qint64 dataOf(qint64 pid)
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> pages = statm.readAll().split(' ');
    return pages.size() < 6 ? -1 : pages[5].toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// A local path as a file URL naming exactly that file, whatever its bytes.
QUrl fileUrl(const QByteArray &path)
{
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"), QUrl::StrictMode);
}

QByteArray folderOf(const QByteArray &path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

// A click or a key counts for what the page does next for this long, as a
// browser's user activation does.
constexpr qint64 ActionMs = 5000;

// Asked of the page when Backspace comes: whether its keyboard is in a field.
const char FocusEditable[] = R"(
(function () {
  var e = document.activeElement;
  while (e && e.tagName === 'IFRAME') {
    try { e = e.contentDocument.activeElement; } catch (x) { return true; }
  }
  if (!e) return false;
  var t = e.tagName;
  return e.isContentEditable || t === 'INPUT' || t === 'TEXTAREA' || t === 'SELECT';
})())";

} // namespace

WebPageView::WebPageView(QWidget *parent)
    : QWebEngineView(parent), m_profile(profile()), m_files(g_files),
      m_questionBar(new QuestionBar(this)), m_findBar(new FindBar(this)),
      m_budget(availableBudget()), m_memoryCheck(new QTimer(this))
{
    connect(m_questionBar, &QuestionBar::changed, this, &WebPageView::placeBars);
    connect(m_findBar, &FindBar::wanted, this, &WebPageView::find);
    connect(m_findBar, &FindBar::closed, this, &WebPageView::closeFind);
    connect(m_files, &LocalFiles::served, this,
            [this](const QUrl &url, const QByteArray &type) { m_types.insert(url, type); });
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest *download) {
                if (!m_page || download->page() != m_page)
                    return;
                download->cancel();
                if (unshowable)
                    unshowable();
            });
    // The check stops a renderer past its budget; a limit at twice the budget
    // holds it between two checks.
    m_memoryCheck->setInterval(250);
    connect(m_memoryCheck, &QTimer::timeout, this, &WebPageView::checkRenderer);
    // Keys and windows are caught before the page sees them, however the
    // engine passes them on.
    qApp->installEventFilter(this);
    freshPage();
}

WebPageView::~WebPageView()
{
    // A question still open is answered; its page goes once the engine has
    // the answer.
    if (m_page) {
        m_page->setParent(nullptr);
        m_page->retire();
    }
}

LocalPage *WebPageView::freshPage()
{
    m_questionBar->answer(false);
    m_questionBar->hide();
    m_types.clear();
    m_rendererPid = 0;
    m_rendererData = 0;
    m_stopping.reset();
    // The old page goes, and its renderer with it: setPage keeps a page it did
    // not make. Later, as this may run inside one of its signals or while it
    // waits for an answer.
    if (m_page)
        m_page->retire();
    m_page = new LocalPage(m_profile, this, m_questionBar);
    m_page->navigation = [this](const QUrl &url, QWebEnginePage::NavigationType type,
                                bool mainFrame) { return navigationAsked(url, type, mainFrame); };
    m_page->window = [this] { return windowAsked(); };
    connect(m_page, &LocalPage::flooding, this, [this] { stopPage(PageStop::Failed); });
    connect(m_page, &QWebEnginePage::findTextFinished, this,
            [this](const QWebEngineFindTextResult &result) {
                m_findBar->setCount(result.activeMatch(), result.numberOfMatches());
            });
    // window.print() counts only from a click.
    connect(m_page, &QWebEnginePage::printRequested, this, [this] {
        if (userActed() && printWanted)
            printWanted();
    });
    // An address that cannot be loaded is told by the area, the engine's own
    // page being off. Queued: the area may leave the page.
    connect(
        m_page, &QWebEnginePage::loadingChanged, this,
        [this, page = QPointer<LocalPage>(m_page)](const QWebEngineLoadingInfo &info) {
            if (!page || page != m_page ||
                info.status() != QWebEngineLoadingInfo::LoadFailedStatus || !failed)
                return;
            const QByteArray local = m_files->localPath(info.url());
            failed(local.isEmpty() ? info.url() : fileUrl(local));
        },
        Qt::QueuedConnection);
    // The engine does not tell when its renderer starts: it is looked for as
    // the page loads, and then on every check.
    connect(m_page, &QWebEnginePage::loadStarted, this, &WebPageView::checkRenderer);
    connect(m_page, &QWebEnginePage::loadProgress, this, &WebPageView::checkRenderer);
    // Queued: whoever hears of it may leave the page, which must not go while
    // it is still emitting.
    connect(
        m_page, &QWebEnginePage::renderProcessTerminated, this,
        [this, page = QPointer<LocalPage>(m_page)](
            QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            if (!page || page != m_page || status == QWebEnginePage::NormalTerminationStatus ||
                !stopped)
                return;
            // The renderer traps on purpose when an allocation fails (its
            // script heap's bound, the data limit); one killed while holding
            // much was most likely the kernel's choice as memory ran out.
            const bool trapped =
                status == QWebEnginePage::CrashedTerminationStatus && code == SIGTRAP;
            const bool full = m_rendererData > ScriptHeapBytes / 2;
            stopped(
                m_stopping.value_or(trapped || full ? PageStop::OutOfMemory : PageStop::Failed));
        },
        Qt::QueuedConnection);
    // The find bar stays open from page to page, and counts anew in each.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] {
        if (!m_findBar->isHidden() && !m_findBar->text().isEmpty())
            find(m_findBar->text(), false);
    });
    setPage(m_page);
    return m_page;
}

void WebPageView::limitRenderer(qint64 pid)
{
    m_rendererPid = pid;
    if (pid <= 0)
        return;
    // Well above the budget: a renderer refuses large allocations some way
    // below its limit, and a page refused them would live on short of the
    // budget, unseen by the check; the limit holds the page between checks.
    const qint64 limit = m_budget * 2;
    limitData(pid, limit);
    // Renderers are forked by a zygote: limited there, those of frames from
    // other sites are bounded from their first allocation too.
    const qint64 parent = parentOf(pid);
    if (parent > 1 && isZygote(parent))
        limitData(parent, limit);
}

void WebPageView::checkRenderer()
{
    const qint64 pid = m_page->renderProcessPid();
    if (pid != m_rendererPid)
        limitRenderer(pid);
    const qint64 data = pid > 0 ? std::max<qint64>(dataOf(pid), 0) : 0;
    m_rendererData = data;
    // What the page put into this process (blobs, history) is the page's
    // too; as this process must outlive the page, that share alone is held
    // to a quarter of the budget, at most 1 GB.
    const qint64 own = SystemMemory::OwnAnonymous();
    m_ownBase = std::min(m_ownBase, own);
    const qint64 grown = own - m_ownBase;
    if (data + grown > m_budget ||
        grown > std::clamp(m_budget / 4, qint64(256) << 20, qint64(1) << 30))
        stopPage(PageStop::OutOfMemory);
}

void WebPageView::stopPage(PageStop why)
{
    if (m_stopping)
        return;
    m_stopping = why;
    // The engine then reports the renderer ended, and the user is told; a
    // page without a renderer of its own to end is told of at once.
    if (m_rendererPid > 0 && m_page && m_page->renderProcessPid() == m_rendererPid) {
        ::kill(pid_t(m_rendererPid), SIGKILL);
        return;
    }
    QTimer::singleShot(0, this, [this, page = QPointer<LocalPage>(m_page), why] {
        if (page && page == m_page && stopped)
            stopped(why);
    });
}

bool WebPageView::navigationAsked(const QUrl &url, int type, bool mainFrame)
{
    // Frames load as the page says; what they load is the server's to allow.
    if (!mainFrame)
        return true;
    switch (QWebEnginePage::NavigationType(type)) {
    case QWebEnginePage::NavigationTypeTyped:
    case QWebEnginePage::NavigationTypeReload:
    case QWebEnginePage::NavigationTypeBackForward:
    case QWebEnginePage::NavigationTypeRedirect:
        return true;
    default:
        break;
    }
    if (url == m_expected || (m_page && url.adjusted(QUrl::RemoveFragment) ==
                                            m_page->url().adjusted(QUrl::RemoveFragment)))
        return true;
    // Anything else the page asks is a link: the area shows it, as if chosen.
    follow(url, userActed());
    return false;
}

void WebPageView::follow(const QUrl &url, bool clicked)
{
    const QByteArray local = m_files->localPath(url);
    // Without a click a page may turn only to its own folder's files: the
    // rest of the disk and the web are the user's to open.
    if (!clicked && (local.isEmpty() || m_folder.isEmpty() || folderOf(local) != m_folder))
        return;
    const QUrl target = local.isEmpty() ? url : fileUrl(local);
    QTimer::singleShot(0, this, [this, target] {
        if (linkFollowed)
            linkFollowed(target);
    });
}

QWebEnginePage *WebPageView::windowAsked()
{
    if (!userActed())
        return nullptr;
    return new WindowCatcher(m_profile, this, [this](const QUrl &url) { follow(url, true); });
}

bool WebPageView::userActed() const
{
    return m_input.isValid() && m_input.elapsed() < ActionMs;
}

void WebPageView::show(const QUrl &url, bool source)
{
    LocalPage *page = freshPage();
    if (!m_budgetFixed)
        m_budget = availableBudget();
    m_ownBase = SystemMemory::OwnAnonymous();
    m_memoryCheck->start();
    const auto start = [this, page, source](const QUrl &address) {
        m_expected = source ? QUrl(QStringLiteral("view-source:") + address.toString()) : address;
        page->load(m_expected);
    };
    if (!url.isLocalFile()) {
        m_files->forget();
        m_folder.clear();
        start(url);
        return;
    }
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    m_folder = folderOf(path);
    m_files->serve(path, [this, start, page = QPointer<LocalPage>(page)](const QUrl &local) {
        if (!page || page != m_page)
            return;
        if (local.isValid())
            start(local);
        else if (unshowable)
            unshowable();
    });
}

void WebPageView::load(const QUrl &url)
{
    show(url, false);
}

void WebPageView::loadSource(const QUrl &url)
{
    show(url, true);
}

void WebPageView::leave()
{
    m_files->forget();
    m_folder.clear();
    freshPage();
    m_memoryCheck->stop();
}

bool WebPageView::step(int direction)
{
    QWebEngineHistory *history = m_page->history();
    if (direction < 0 ? !history->canGoBack() : !history->canGoForward())
        return false;
    m_page->triggerAction(direction < 0 ? QWebEnginePage::Back : QWebEnginePage::Forward);
    return true;
}

void WebPageView::go(int direction)
{
    if (!step(direction) && historyWanted)
        historyWanted(direction);
}

void WebPageView::backspace(int direction)
{
    // Backspace belongs to a field that has the keyboard: asked of the page,
    // which has the key meanwhile.
    m_page->runJavaScript(QString::fromLatin1(FocusEditable), QWebEngineScript::ApplicationWorld,
                          [this, page = QPointer<LocalPage>(m_page), direction](const QVariant &v) {
                              if (page && page == m_page && !v.toBool())
                                  go(direction);
                          });
}

void WebPageView::print(QPrinter *printer, std::function<void(bool)> done)
{
    if (m_printing) {
        QTimer::singleShot(0, this, [done] { done(false); });
        return;
    }
    m_printing = true;
    auto *once = new QObject(this);
    const auto finished = [this, once, done](bool ok) {
        m_printing = false;
        once->deleteLater();
        done(ok);
    };
    // Printed to a PDF file, the engine writes the file itself, its text
    // kept as text; a printer gets the pages drawn.
    if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
        connect(this, &QWebEngineView::pdfPrintingFinished, once,
                [finished](const QString &, bool ok) { finished(ok); });
        printToPdf(printer->outputFileName(), printer->pageLayout(), printer->pageRanges());
        return;
    }
    connect(this, &QWebEngineView::printFinished, once, finished);
    QWebEngineView::print(printer);
}

void WebPageView::openFind()
{
    m_findBar->open();
    placeBars();
    if (!m_findBar->text().isEmpty())
        find(m_findBar->text(), false);
}

void WebPageView::find(const QString &text, bool backward)
{
    m_page->findText(text, backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags());
    if (text.isEmpty())
        m_findBar->setCount(0, 0);
}

void WebPageView::closeFind()
{
    m_page->findText(QString());
    placeBars();
    setFocus();
}

QString WebPageView::contentType() const
{
    const QByteArray type = m_types.value(m_page->url());
    return QString::fromLatin1(type.left(type.indexOf(';')));
}

// Keys the view keeps for itself, whatever the page does with them; true
// when the page must not see the key.
bool WebPageView::pageKey(QWidget *target, const QKeyEvent *key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool inPage =
        focusProxy() && (target == focusProxy() || focusProxy()->isAncestorOf(target));
    switch (key->key()) {
    case Qt::Key_F6:
        if (modifiers)
            return false;
        if (leaveRequested)
            leaveRequested();
        return true;
    case Qt::Key_F:
        if (modifiers != Qt::ControlModifier)
            return false;
        openFind();
        return true;
    case Qt::Key_F3:
        if (modifiers & ~Qt::ShiftModifier)
            return false;
        if (m_findBar->isHidden() || m_findBar->text().isEmpty())
            openFind();
        else
            find(m_findBar->text(), modifiers & Qt::ShiftModifier);
        return true;
    case Qt::Key_P:
        if (modifiers != Qt::ControlModifier)
            return false;
        if (printWanted)
            printWanted();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (modifiers != Qt::AltModifier)
            return false;
        go(key->key() == Qt::Key_Left ? -1 : 1);
        return true;
    case Qt::Key_Backspace:
        if (inPage && (modifiers & ~Qt::ShiftModifier) == 0)
            backspace(modifiers & Qt::ShiftModifier ? 1 : -1);
        return false;
    default:
        return false;
    }
}

bool WebPageView::eventFilter(QObject *watched, QEvent *event)
{
    const auto inView = [this, watched] {
        auto *target = qobject_cast<QWidget *>(watched);
        return target && (target == this || isAncestorOf(target));
    };
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        if (!inView())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool inPage =
            focusProxy() && (watched == focusProxy() ||
                             focusProxy()->isAncestorOf(static_cast<QWidget *>(watched)));
        if (event->type() == QEvent::KeyRelease) {
            return key->key() == Qt::Key_F6 && !(key->modifiers() & ~Qt::KeypadModifier);
        }
        if (inPage)
            m_input.start();
        return pageKey(static_cast<QWidget *>(watched), key);
    }
    case QEvent::MouseButtonPress: {
        if (!inView())
            return false;
        const auto button = static_cast<QMouseEvent *>(event)->button();
        if (button == Qt::BackButton || button == Qt::ForwardButton) {
            go(button == Qt::BackButton ? -1 : 1);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (inView())
            m_input.start();
        return false;
    case QEvent::Show: {
        // A window the engine opens for the page (the colour chooser) would
        // hold the whole program: it never shows, and is refused at once.
        auto *dialog = qobject_cast<QDialog *>(watched);
        QObject *owner = dialog ? dialog->parent() : nullptr;
        while (owner && owner != this)
            owner = owner->parent();
        if (!owner)
            return false;
        dialog->setWindowModality(Qt::NonModal);
        dialog->setAttribute(Qt::WA_DontShowOnScreen);
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return false;
    }
    default:
        return false;
    }
}

QMenu *WebPageView::pageMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("PageMenu"));
    const auto add = [this, menu](const QString &text, QWebEnginePage::WebAction action) {
        QAction *item = menu->addAction(text, this, [this, action] { triggerPageAction(action); });
        item->setEnabled(pageAction(action)->isEnabled());
    };
    const QWebEngineContextMenuRequest *request = lastContextMenuRequest();
    if (request && request->isContentEditable()) {
        add(QStringLiteral("Отменить"), QWebEnginePage::Undo);
        add(QStringLiteral("Повторить"), QWebEnginePage::Redo);
        menu->addSeparator();
        add(QStringLiteral("Вырезать"), QWebEnginePage::Cut);
        add(QStringLiteral("Копировать"), QWebEnginePage::Copy);
        add(QStringLiteral("Вставить"), QWebEnginePage::Paste);
        menu->addSeparator();
        add(QStringLiteral("Выделить всё"), QWebEnginePage::SelectAll);
        return menu;
    }
    if (request && !request->selectedText().isEmpty()) {
        add(QStringLiteral("Копировать"), QWebEnginePage::Copy);
        menu->addSeparator();
    }
    // Back and forward walk what was seen since the file was chosen: the
    // page's own steps, then the area's.
    QWebEngineHistory *history = m_page->history();
    menu->addAction(QStringLiteral("Назад"), this, [this] { go(-1); })
        ->setEnabled(history->canGoBack() || (canGo && canGo(-1)));
    menu->addAction(QStringLiteral("Вперёд"), this, [this] { go(1); })
        ->setEnabled(history->canGoForward() || (canGo && canGo(1)));
    add(QStringLiteral("Обновить"), QWebEnginePage::Reload);
    menu->addSeparator();
    add(QStringLiteral("Выделить всё"), QWebEnginePage::SelectAll);
    menu->addAction(QStringLiteral("Найти…"), this, &WebPageView::openFind);
    menu->addAction(QStringLiteral("Печать…"), this, [this] {
        if (printWanted)
            printWanted();
    });
    // The source shows in this same area, as a page of its own.
    if (m_page->url().scheme() != QLatin1String("view-source")) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Исходный текст страницы"), this, [this] {
            if (sourceWanted)
                sourceWanted();
        });
    }
    return menu;
}

void WebPageView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = pageMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void WebPageView::placeBars()
{
    const auto heightOf = [this](QWidget *bar) {
        const int height = bar->heightForWidth(width());
        return height > 0 ? height : bar->sizeHint().height();
    };
    const int top = m_questionBar->isHidden() ? 0 : heightOf(m_questionBar);
    const int bottom = m_findBar->isHidden() ? 0 : heightOf(m_findBar);
    m_questionBar->setGeometry(0, 0, width(), top);
    m_findBar->setGeometry(0, height() - bottom, width(), bottom);
    // The page lies between the bars rather than under them.
    setContentsMargins(0, top, 0, bottom);
}

void WebPageView::resizeEvent(QResizeEvent *event)
{
    QWebEngineView::resizeEvent(event);
    placeBars();
}

extern "C" Q_DECL_EXPORT PageView *quillomCreatePageView(QWidget *parent)
{
    return new WebPageView(parent);
}

#include "WebPageView.moc"
