/*
 * Stacks a blank white page and a web view in one widget. Navigate turns its text into a URL, gets
 * the view from webView(), loads and raises it, then emits Navigated.
 */
#include "TWebBrowser.h"

#include "PathText.h"

#include <QWebEngineView>
#include <unistd.h>

TWebBrowser::TWebBrowser(QWidget *parent) : QStackedWidget(parent), m_blank(new QWidget(this))
{
    m_blank->setAutoFillBackground(true);
    QPalette palette = m_blank->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_blank->setPalette(palette);
    addWidget(m_blank);
}

TWebBrowser::~TWebBrowser() = default;

QUrl TWebBrowser::UrlFromPath(const QString &path)
{
    // Percent-encode the raw bytes: '#', '?', '%' and invalid UTF-8 all survive.
    const QByteArray bytes = PathToBytes(path);
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

void TWebBrowser::Navigate(const QString &url)
{
    QUrl target;
    if (url.startsWith(u'/'))
        target = UrlFromPath(url);
    else
        target = QUrl(url, QUrl::StrictMode);
    // Stored before Navigated is emitted, so its slots already read the new LocationURL().
    m_location = target;
    QWebEngineView *view = webView();
    view->load(target);
    setCurrentWidget(view);
    emit Navigated(target);
}

QWebEngineView *TWebBrowser::webView()
{
    if (!m_webView) {
        // The engine's sandbox cannot run as root; turn it off only then.
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // The sandbox variable must be set before this line, since the engine reads it when it
        // starts.
        m_webView = new QWebEngineView(this);
        addWidget(m_webView);
    }
    return m_webView;
}
