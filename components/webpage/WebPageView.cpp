#include "WebPageView.h"

#include "LocalFiles.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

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

private:
    void tell(const QString &message)
    {
        if (!m_noticed)
            emit notice(message);
        m_noticed = true;
    }
    bool m_noticed = false;
};

namespace {

QWebEngineProfile *g_profile = nullptr;
LocalFiles *g_files = nullptr;

// Bounds a renderer's script heap; a value given by the user stays.
void limitScriptHeap()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--js-flags"))
        return;
    flags += QByteArray(flags.isEmpty() ? "" : " ") + "--js-flags=--max-old-space-size=512";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// The engine starts here, on the first view: its flags go first.
QWebEngineProfile *profile()
{
    if (g_profile)
        return g_profile;
    limitScriptHeap();
    // Off the record: nothing a page stores outlives the program.
    g_profile = new QWebEngineProfile(qApp);
    g_files = new LocalFiles(g_profile);
    QWebEngineSettings *settings = g_profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    return g_profile;
}

} // namespace

WebPageView::WebPageView(QWidget *parent)
    : QWebEngineView(parent), m_profile(profile()), m_files(g_files), m_noticeBar(new QFrame(this)),
      m_notice(new QLabel(m_noticeBar))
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
    freshPage();
}

LocalPage *WebPageView::freshPage()
{
    hideNotice();
    m_types.clear();
    // The old page goes, and its renderer with it: setPage keeps a page it did
    // not make. Later, as this may run inside one of its signals.
    if (m_page)
        m_page->deleteLater();
    m_page = new LocalPage(m_profile, this);
    connect(m_page, &LocalPage::notice, this, &WebPageView::showNotice);
    // Queued: whoever hears of it may leave the page, which must not go while
    // it is still emitting.
    connect(
        m_page, &QWebEnginePage::renderProcessTerminated, this,
        [this, page = QPointer<LocalPage>(m_page)](
            QWebEnginePage::RenderProcessTerminationStatus status) {
            if (page && page == m_page && status != QWebEnginePage::NormalTerminationStatus &&
                stopped)
                stopped();
        },
        Qt::QueuedConnection);
    setPage(m_page);
    return m_page;
}

void WebPageView::load(const QUrl &url)
{
    LocalPage *page = freshPage();
    if (!url.isLocalFile()) {
        m_files->forget();
        page->load(url);
        return;
    }
    const QUrl local =
        m_files->serve(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    if (local.isValid())
        page->load(local);
    else if (unshowable)
        unshowable();
}

void WebPageView::leave()
{
    m_files->forget();
    freshPage();
}

QString WebPageView::contentType() const
{
    const QByteArray type = m_types.value(m_page->url());
    return QString::fromLatin1(type.left(type.indexOf(';')));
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
