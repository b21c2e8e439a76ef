#pragma once
// Keeps a page opened from a local file from reading other local files: it may
// load its own pictures, styles, scripts and fonts, and frames from its own
// folder, but scripts get no local file and frames nothing from elsewhere.

#include <QWebEngineUrlRequestInterceptor>

class LocalPageGuard : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

    // Whether a request of this type from a page at pageUrl for url is let through.
    static bool allows(QWebEngineUrlRequestInfo::ResourceType type, const QUrl &pageUrl,
                       const QUrl &url);
};
