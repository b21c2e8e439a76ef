#include "WebPageView.h"

#include "LocalFiles.h"
#include "SystemMemory.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

// A page whose dialogs cannot trap the user: the first of each load shows as a
// notice over the page, never modal; later ones are dropped, and confirm and
// prompt are answered "cancel" at once.
class LocalPage : public QWebEnginePage
{
    Q_OBJECT
public:
    LocalPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent)
    {
        connect(this, &QWebEnginePage::loadStarted, this, [this] { m_noticed = false; });
    }

signals:
    void notice(const QString &text);
    void flooding();

protected:
    void javaScriptAlert(const QUrl &, const QString &message) override { tell(message); }
    bool javaScriptConfirm(const QUrl &, const QString &message) override
    {
        tell(message);
        return false;
    }
    bool javaScriptPrompt(const QUrl &, const QString &message, const QString &, QString *) override
    {
        tell(message);
        return false;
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
    void tell(const QString &message)
    {
        if (!m_noticed)
            emit notice(message);
        m_noticed = true;
    }
    bool m_noticed = false;
    static constexpr int Burst = 200;
    static constexpr int PerSecond = 10;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_allowance = Burst;
    bool m_flooding = false;
};

namespace {

QWebEngineProfile *g_profile = nullptr;
LocalFiles *g_files = nullptr;

constexpr qint64 ScriptHeapBytes = qint64(512) << 20;

// Bounds a renderer's script heap; a value given by the user stays.
void limitScriptHeap()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--js-flags"))
        return;
    flags += QByteArray(flags.isEmpty() ? "" : " ") +
             "--js-flags=--max-old-space-size=" + QByteArray::number(ScriptHeapBytes >> 20);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// The engine's own texts (its menus and messages) in the user's language; the
// program's own Qt texts are loaded by the application.
void loadTranslations()
{
    if (QLocale().language() != QLocale::Russian)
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
    limitScriptHeap();
    loadTranslations();
    // Off the record: nothing a page stores outlives the program.
    g_profile = new QWebEngineProfile(qApp);
    g_files = new LocalFiles(g_profile);
    QWebEngineSettings *settings = g_profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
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
    rlimit limit;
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

} // namespace

WebPageView::WebPageView(QWidget *parent)
    : QWebEngineView(parent), m_profile(profile()), m_files(g_files), m_noticeBar(new QFrame(this)),
      m_notice(new QLabel(m_noticeBar)), m_budget(availableBudget()),
      m_memoryCheck(new QTimer(this))
{
    m_noticeBar->setObjectName(QStringLiteral("PageNoticeBar"));
    m_noticeBar->setFrameShape(QFrame::StyledPanel);
    m_noticeBar->setAutoFillBackground(true);
    QPalette palette = m_noticeBar->palette();
    palette.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xC2));
    palette.setColor(QPalette::WindowText, Qt::black);
    m_noticeBar->setPalette(palette);
    auto *layout = new QHBoxLayout(m_noticeBar);
    layout->setContentsMargins(8, 4, 4, 4);
    m_notice->setObjectName(QStringLiteral("PageNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_notice, 1);
    auto *close = new QToolButton(m_noticeBar);
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    layout->addWidget(close, 0, Qt::AlignTop);
    connect(close, &QToolButton::clicked, this, &WebPageView::hideNotice);
    m_noticeBar->hide();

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

LocalPage *WebPageView::freshPage()
{
    hideNotice();
    m_types.clear();
    m_rendererPid = 0;
    m_rendererData = 0;
    m_stopping.reset();
    // The old page goes, and its renderer with it: setPage keeps a page it did
    // not make. Later, as this may run inside one of its signals.
    if (m_page)
        m_page->deleteLater();
    m_page = new LocalPage(m_profile, this);
    connect(m_page, &LocalPage::notice, this, &WebPageView::showNotice);
    connect(m_page, &LocalPage::flooding, this, [this] { stopPage(PageStop::Failed); });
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

void WebPageView::load(const QUrl &url)
{
    LocalPage *page = freshPage();
    if (!m_budgetFixed)
        m_budget = availableBudget();
    m_ownBase = SystemMemory::OwnAnonymous();
    m_memoryCheck->start();
    if (!url.isLocalFile()) {
        m_files->forget();
        page->load(url);
        return;
    }
    m_files->serve(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()),
                   [this, page = QPointer<LocalPage>(page)](const QUrl &local) {
                       if (!page || page != m_page)
                           return;
                       if (local.isValid())
                           page->load(local);
                       else if (unshowable)
                           unshowable();
                   });
}

void WebPageView::leave()
{
    m_files->forget();
    freshPage();
    m_memoryCheck->stop();
}

QString WebPageView::contentType() const
{
    const QByteArray type = m_types.value(m_page->url());
    return QString::fromLatin1(type.left(type.indexOf(';')));
}

bool WebPageView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_F6 || (key->modifiers() & ~Qt::KeypadModifier) ||
            !watched->isWidgetType())
            return false;
        auto *target = static_cast<QWidget *>(watched);
        if (target != this && !isAncestorOf(target))
            return false;
        if (event->type() == QEvent::KeyPress && leaveRequested)
            leaveRequested();
        return true;
    }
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
    add(QStringLiteral("Назад"), QWebEnginePage::Back);
    add(QStringLiteral("Вперёд"), QWebEnginePage::Forward);
    add(QStringLiteral("Обновить"), QWebEnginePage::Reload);
    menu->addSeparator();
    add(QStringLiteral("Выделить всё"), QWebEnginePage::SelectAll);
    // The source shows in this same area; Back returns to the page.
    const QUrl shown = m_page->url();
    if (shown.scheme() == QLatin1String("http") || shown.scheme() == QLatin1String("https")) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Исходный текст страницы"), this, [this, shown] {
            if (m_page->url() == shown)
                m_page->load(QUrl(QStringLiteral("view-source:") + shown.toString()));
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

void WebPageView::showNotice(const QString &text)
{
    m_notice->setText(text.size() > 500 ? text.left(500) + QStringLiteral("…") : text);
    m_noticeBar->show();
    m_noticeBar->raise();
    placeNotice();
}

void WebPageView::placeNotice()
{
    int height = m_noticeBar->heightForWidth(width());
    if (height <= 0)
        height = m_noticeBar->sizeHint().height();
    m_noticeBar->setGeometry(0, 0, width(), height);
    // The page moves down below the notice rather than under it.
    if (!m_noticeBar->isHidden())
        setContentsMargins(0, height, 0, 0);
}

void WebPageView::hideNotice()
{
    m_noticeBar->hide();
    setContentsMargins(0, 0, 0, 0);
}

void WebPageView::resizeEvent(QResizeEvent *event)
{
    QWebEngineView::resizeEvent(event);
    placeNotice();
}

extern "C" Q_DECL_EXPORT PageView *quillomCreatePageView(QWidget *parent)
{
    return new WebPageView(parent);
}

#include "WebPageView.moc"
