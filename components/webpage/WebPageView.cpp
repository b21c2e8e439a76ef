#include "WebPageView.h"

#include "LocalPageGuard.h"

#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

WebPageView::WebPageView(QWidget *parent) : QWebEngineView(parent)
{
    // A local page loads its own images and styles (the engine refuses every
    // local file to it without this setting), while the guard keeps its
    // scripts from reading other local files.
    QWebEngineSettings *settings = this->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    QWebEnginePage *page = this->page();
    page->setUrlRequestInterceptor(new LocalPageGuard(this));
    connect(page->profile(), &QWebEngineProfile::downloadRequested, this,
            [this, page](QWebEngineDownloadRequest *download) {
                if (download->page() != page)
                    return;
                download->cancel();
                if (unshowable)
                    unshowable();
            });
}

void WebPageView::load(const QUrl &url)
{
    QWebEngineView::load(url);
}

void WebPageView::leave()
{
    setUrl(QUrl(QStringLiteral("about:blank")));
}

extern "C" Q_DECL_EXPORT PageView *quillomCreatePageView(QWidget *parent)
{
    return new WebPageView(parent);
}
