#pragma once
// Serves local pages to the web engine over HTTP on the loopback address, so
// the engine's file access stays off and its own cross-origin rules hold:
// every response is sandboxed, so each document has an opaque origin and every
// file it loads, its own folder's included, is another origin's (pictures,
// styles and scripts show; their content cannot be read). Only regular files
// under the folder of the page being shown are served, under a random token.
//
// Every call that touches the file system runs on an I/O thread of its own
// (IoCall): a disk that stops answering ties up a thread, never the program.
// Only this program's own sockets are answered (PeerCheck): any other
// connection, whoever knows the URL, is cut before a byte of it is read.
// Connections are few, brief and dropped at the first byte that is not this
// page's. Dotfiles and whatever lies in a dot-folder are never served.

#include "PeerCheck.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QTcpServer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

class FileHandle;
class QTcpSocket;

class LocalFiles : public QTcpServer
{
    Q_OBJECT
public:
    // Connections open at once; past it the oldest that has not shown the
    // token goes, so a flood cannot shut the engine out.
    static constexpr int MaxConnections = 64;
    // File-system calls under way at once, stuck ones included.
    static constexpr int MaxCalls = 64;

    explicit LocalFiles(QObject *parent);
    ~LocalFiles() override;

    // Makes the folder of the file at path (after resolving links) the only
    // one served and calls ready with the URL that names the file in it, or
    // an invalid URL when the file cannot be resolved. Called later, from the
    // event loop, and never when serve or forget was called again meanwhile.
    void serve(const QByteArray &path, std::function<void(const QUrl &)> ready);
    // Serves nothing any more: the page left behind loads nothing.
    void forget();
    // The local path an address of this server stands for, whatever folder
    // is served (a link out of the page's folder is the user's to follow,
    // never the page's to read); empty for any other address.
    QByteArray localPath(const QUrl &url) const;

    // Time allowed from a connection to the end of its request's headers.
    void setHeaderTimeout(int ms) { m_headerTimeout = ms; }
    // Time allowed to one file-system call before its connection is dropped.
    void setCallTimeout(int ms) { m_callTimeout = ms; }
    int connectionCount() const { return int(m_connections.size()); }

    // The content type of the file whose first bytes are head, told by those
    // bytes; the name only tells a style sheet or a script among texts, and
    // keeps a picture's name from being anything but a picture or text.
    static QByteArray contentType(const QByteArray &head, const QByteArray &name);

signals:
    void served(const QUrl &url, const QByteArray &contentType);

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Connection
    {
        QTcpSocket *socket = nullptr;
        QElapsedTimer age;
        QByteArray request;
        bool tokenSeen = false; // its request line names the current token
        bool answered = false;  // the request is complete and being answered
        bool head = false;
        std::shared_ptr<FileHandle> file;
        qint64 offset = 0; // next byte to read
        qint64 size = 0;
        quint64 call = 0; // the call under way for it, if any
    };
    struct Opened;

    void accept(QTcpSocket *socket);
    void receive(quint64 id);
    void answer(quint64 id, const QByteArray &request);
    void opened(quint64 id, const QUrl &url, const Opened &result);
    void watch(quint64 id, quint64 callId);
    void pump(quint64 id);
    void drop(quint64 id);
    void dropAll();
    Connection *find(quint64 id);
    // Runs work on the pool and then done in the event loop, unless this
    // server is gone by then; false when too many calls are under way.
    bool call(std::function<std::function<void()>()> work);
    static void refuse(QTcpSocket *socket, const QByteArray &status);
    QByteArray origin() const;

    // Calls under way; shared with them, as they may outlive this server.
    std::shared_ptr<std::atomic<int>> m_calls;
    QHash<quint64, Connection> m_connections;
    quint64 m_lastId = 0;
    quint64 m_lastCall = 0;
    quint64 m_serial = 0; // of the latest serve or forget
    int m_headerTimeout = 5000;
    int m_callTimeout = 15000;
    QByteArray m_token;  // names the folder in URLs: a page cannot reach another's
    QByteArray m_root;   // the folder's real path, without a trailing slash
    QByteArray m_chosen; // the file shown, by its real name in the folder
    PeerCheck m_peers;
};
