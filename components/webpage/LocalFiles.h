#pragma once
// Serves local pages to the web engine over HTTP on the loopback address, so
// the engine's file access stays off and its own cross-origin rules hold:
// every response is sandboxed, so each document has an opaque origin and every
// file it loads, its own folder's included, is another origin's (pictures,
// styles and scripts show; their content cannot be read). Only regular files
// under the folder of the page being shown are served, under a random token.

#include <QByteArray>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class LocalFiles : public QTcpServer
{
    Q_OBJECT
public:
    explicit LocalFiles(QObject *parent);
    // Makes the folder of the file at path (after resolving links) the only
    // one served and returns the URL that names the file in it; an invalid URL
    // when the file cannot be resolved.
    QUrl serve(const QByteArray &path);
    // Serves nothing any more: the page left behind loads nothing.
    void forget();

    // The content type of the file whose first bytes are head, told by those
    // bytes; the name only tells a style sheet or a script among texts.
    static QByteArray contentType(const QByteArray &head, const QByteArray &name);

signals:
    void served(const QUrl &url, const QByteArray &contentType);

private:
    void answer(QTcpSocket *socket, const QByteArray &request);
    static void refuse(QTcpSocket *socket, const QByteArray &status);

    QByteArray m_token; // names the folder in URLs: a page cannot reach another's
    QByteArray m_root;  // the folder's real path, without a trailing slash
};
