/*
 * Judges a request by its type, the page's URL and its target: interceptRequest blocks what allows
 * refuses, and a target that is not a file URL passes.
 */
#include "LocalPageGuard.h"

void LocalPageGuard::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!allows(info.resourceType(), info.firstPartyUrl(), info.requestUrl()))
        info.block(true);
}

bool LocalPageGuard::allows(QWebEngineUrlRequestInfo::ResourceType type, const QUrl &pageUrl,
                            const QUrl &url)
{
    if (!url.isLocalFile())
        return true;
    switch (type) {
    case QWebEngineUrlRequestInfo::ResourceTypeXhr: // XMLHttpRequest and fetch
    case QWebEngineUrlRequestInfo::ResourceTypePing:
    case QWebEngineUrlRequestInfo::ResourceTypeCspReport:
        return false;
    case QWebEngineUrlRequestInfo::ResourceTypeSubFrame:
    case QWebEngineUrlRequestInfo::ResourceTypeObject: {
        // A frame's text is open to the page's scripts.
        if (!pageUrl.isLocalFile())
            return false;
        // The folder keeps its final slash, so for a page /a/b/p.html the prefix /a/b/ does not
        // match /a/bc/x.html. Normalizing the target first turns /a/b/../x.html into /a/x.html,
        // which fails too.
        const QString folder = pageUrl.adjusted(QUrl::RemoveFilename).path();
        const QString path = url.adjusted(QUrl::NormalizePathSegments).path();
        return path.startsWith(folder);
    }
    default:
        return true;
    }
}
