#pragma once
// The browser area: shows what a URL or a local path names. The web engine is
// made on first need, so start-up never pays for it.

#include <QPointer>
#include <QStackedWidget>
#include <QUrl>

#include <QWebEngineView>

class TWebBrowser : public QStackedWidget
{
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget *parent = nullptr);
    ~TWebBrowser() override;

    void Navigate(const QString &url);

    // The location last navigated to; empty while the area is blank.
    QUrl LocationURL() const { return m_location; }
    // A local path as a file URL naming exactly that file, whatever its bytes.
    static QUrl UrlFromPath(const QString &path);

    // The web view, once made; null before.
    QWebEngineView *WebView() const { return m_webView; }

signals:
    // Emitted after every Navigate, with the URL it resolved to.
    void Navigated(const QUrl &url);

private:
    QWebEngineView *webView();

    QWidget *m_blank;
    QPointer<QWebEngineView> m_webView;
    QUrl m_location;
};
