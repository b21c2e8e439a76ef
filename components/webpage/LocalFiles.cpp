#include "LocalFiles.h"

#include "FileHandle.h"
#include "IoCall.h"
#include "PictureNames.h"

#include <QFile>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file sent a piece at a time as the socket drains, so a large file neither
// fills memory nor holds up the program.
constexpr qint64 Piece = qint64(256) * 1024;
constexpr qint64 MaxRequest = qint64(64) * 1024;

QByteArray realPath(const QByteArray &path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved))
        return {};
    return QByteArray(resolved);
}

// Whether a part of the path names a dotfile or a dot-folder (".." too):
// what the user keeps out of sight, ~/.ssh and the like, is never served.
bool hasDotPart(const QByteArray &relative)
{
    return relative.startsWith('.') || relative.contains("/.");
}

// Opens root/relative one component at a time, never following a link, so a
// link swapped in after the path was resolved cannot lead out of root, nor
// into a dot-folder (but for the file the user chose, dotfile or not).
std::shared_ptr<FileHandle> openBelow(const QByteArray &root, const QByteArray &relative,
                                      const QByteArray &chosen)
{
    if (relative != chosen && hasDotPart(relative))
        return {};
    auto dir =
        std::make_shared<FileHandle>(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir->fd() < 0)
        return {};
    const QList<QByteArray> parts = relative.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        if (part.isEmpty())
            return {};
        const bool last = i == parts.size() - 1;
        const int flags =
            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
        auto next = std::make_shared<FileHandle>(::openat(dir->fd(), part.constData(), flags));
        if (next->fd() < 0)
            return {};
        dir = std::move(next);
    }
    struct stat info = {};
    if (::fstat(dir->fd(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return dir;
}

bool isPictureName(const QByteArray &name)
{
    return IsPictureName(QFile::decodeName(name));
}

bool startsWithTag(const QByteArray &text)
{
    // Blanks and comments may come first; then a tag or a document type.
    qsizetype at = 0;
    while (at < text.size() && QByteArrayView(" \t\r\n\f").contains(text[at]))
        ++at;
    if (at + 1 >= text.size() || text[at] != '<')
        return false;
    const char next = text[at + 1];
    return next == '!' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
}

// Whether bytes are UTF-8, allowing a sequence cut off at the end.
bool isUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const uchar c = p[i];
        int more = c < 0x80             ? 0
                   : (c & 0xE0) == 0xC0 ? 1
                   : (c & 0xF0) == 0xE0 ? 2
                   : (c & 0xF8) == 0xF0 ? 3
                                        : -1;
        if (more < 0 || (more == 1 && c < 0xC2))
            return false;
        for (int k = 1; k <= more; ++k) {
            if (i + k >= n)
                return true;
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += more + 1;
    }
    return true;
}

QByteArray randomToken()
{
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

// Every response, and so every document served, lives in a sandbox without
// its own origin: to the engine, each is an opaque origin. Popups are allowed
// only so that target=_blank and window.open reach the view, which takes their
// address as a link and never opens a window.
const QByteArray Sandbox =
    "Content-Security-Policy: sandbox allow-scripts allow-forms allow-modals allow-popups "
    "allow-top-navigation-by-user-activation\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n";

} // namespace

struct LocalFiles::Opened
{
    QByteArray status; // empty when the file is open
    std::shared_ptr<FileHandle> file;
    qint64 size = 0;
    QByteArray head;
    QByteArray type;
};

LocalFiles::LocalFiles(QObject *parent)
    : QTcpServer(parent), m_calls(std::make_shared<std::atomic<int>>(0))
{
    if (!listen(QHostAddress::LocalHost))
        qWarning("Local pages cannot be served: %s", qPrintable(errorString()));
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection())
            accept(socket);
    });
}

LocalFiles::~LocalFiles()
{
    dropAll();
}

bool LocalFiles::call(std::function<std::function<void()>()> work)
{
    if (*m_calls >= MaxCalls)
        return false;
    ++*m_calls;
    // A thread of its own for the call (IoCall), so a stuck one never holds
    // up another; its answer is dropped if this server has gone.
    IoCall<std::function<void()>>([calls = m_calls, work = std::move(work)] {
        std::function<void()> done = work();
        --*calls;
        return done;
    }).Then(this, [](IoCall<std::function<void()>> answered) { answered.Take()(); });
    return true;
}

void LocalFiles::serve(const QByteArray &path, std::function<void(const QUrl &)> ready)
{
    forget();
    const quint64 serial = m_serial;
    const auto give = [this, serial, ready](const QByteArray &real) {
        if (serial != m_serial)
            return;
        const qsizetype slash = real.lastIndexOf('/');
        if (slash < 0 || !isListening())
            return ready(QUrl());
        m_root = real.left(slash);
        m_chosen = real.mid(slash + 1);
        m_token = randomToken();
        // The folder's whole path follows the token, so a link that climbs
        // out of it (../Pictures/photo.jpg) still names the file it means.
        ready(QUrl::fromEncoded(origin() + "/" + m_token + real.toPercentEncoding("/"),
                                QUrl::StrictMode));
    };
    if (!call([path, give] { return [give, real = realPath(path)] { give(real); }; }))
        QTimer::singleShot(0, this, [give] { give({}); });
}

void LocalFiles::forget()
{
    ++m_serial;
    m_token.clear();
    m_root.clear();
    m_chosen.clear();
    dropAll();
}

QByteArray LocalFiles::localPath(const QUrl &url) const
{
    if (url.scheme() != QLatin1String("http") || url.host() != QLatin1String("127.0.0.1") ||
        url.port() != serverPort() || !isListening())
        return {};
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A link that climbed above the token has lost it; what is left is the
    // path from the root, as a file URL would be.
    const qsizetype slash = path.indexOf('/', 1);
    const QByteArray first = path.mid(1, slash < 0 ? -1 : slash - 1);
    if (slash > 0 && first.size() == 32 &&
        std::all_of(first.begin(), first.end(), [](char c) { return std::isxdigit(uchar(c)); }))
        path = path.mid(slash);
    return path.isEmpty() || path.contains('\0') ? QByteArray() : path;
}

QByteArray LocalFiles::origin() const
{
    return "http://127.0.0.1:" + QByteArray::number(serverPort());
}

void LocalFiles::incomingConnection(qintptr handle)
{
    // Checked on the descriptor, before Qt reads from it: a connection that is
    // not this program's is reset and never takes a place among the others.
    // The check reads kernel memory only, so it is done here and now.
    if (!m_peers.isOwn(int(handle))) {
        const linger reset{1, 0};
        ::setsockopt(int(handle), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(int(handle));
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        ::close(int(handle));
        delete socket;
        return;
    }
    addPendingConnection(socket);
}

void LocalFiles::accept(QTcpSocket *socket)
{
    if (m_connections.size() >= MaxConnections) {
        // Whoever has not named the page yet makes way: the engine names it
        // in its first bytes, a flood never does.
        auto oldest = m_connections.end();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
            if (!it->tokenSeen &&
                (oldest == m_connections.end() || it->age.elapsed() > oldest->age.elapsed()))
                oldest = it;
        if (oldest == m_connections.end()) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        drop(oldest.key());
    }
    const quint64 id = ++m_lastId;
    Connection &connection = m_connections[id];
    connection.socket = socket;
    connection.age.start();
    socket->setReadBufferSize(MaxRequest);
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id); });
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { receive(id); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { pump(id); });
    QTimer::singleShot(m_headerTimeout, this, [this, id] {
        if (Connection *c = find(id); c && !c->answered)
            drop(id);
    });
    receive(id);
}

void LocalFiles::receive(quint64 id)
{
    Connection *found = find(id);
    if (!found)
        return;
    Connection &c = *found;
    if (c.answered) {
        c.socket->readAll(); // a request per connection: the rest is not read
        return;
    }
    c.request += c.socket->read(MaxRequest + 1 - c.request.size());
    if (!c.tokenSeen) {
        // The request line must name this page's token from its first bytes.
        if (m_token.isEmpty())
            return drop(id);
        for (const QByteArray method : {"GET ", "HEAD "}) {
            const QByteArray wanted = method + "/" + m_token + "/";
            const qsizetype n = std::min(wanted.size(), c.request.size());
            if (c.request.left(n) == wanted.left(n)) {
                c.tokenSeen = n == wanted.size();
                if (!c.tokenSeen)
                    return; // more to come
                break;
            }
            if (method == "HEAD ")
                return drop(id);
        }
    }
    const qsizetype end = c.request.indexOf("\r\n\r\n");
    if (end < 0) {
        if (c.request.size() > MaxRequest)
            drop(id);
        return;
    }
    c.answered = true;
    answer(id, c.request.left(end));
}

LocalFiles::Connection *LocalFiles::find(quint64 id)
{
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : &*it;
}

void LocalFiles::drop(quint64 id)
{
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    QTcpSocket *socket = it->socket;
    m_connections.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void LocalFiles::dropAll()
{
    for (const quint64 id : m_connections.keys())
        drop(id);
}

void LocalFiles::refuse(QTcpSocket *socket, const QByteArray &status)
{
    socket->write("HTTP/1.1 " + status + "\r\n" + Sandbox + "Content-Length: 0\r\n\r\n");
    socket->disconnectFromHost();
}

void LocalFiles::answer(quint64 id, const QByteArray &request)
{
    QTcpSocket *socket = m_connections[id].socket;
    const QList<QByteArray> lines = request.split('\n');
    const QList<QByteArray> words = lines.first().trimmed().split(' ');
    if (words.size() != 3 || !words[2].startsWith("HTTP/1."))
        return refuse(socket, "400 Bad Request");
    // Only this server's own name: a page on a web site that resolves its own
    // name to this address gets nothing.
    const QByteArray host = "host: 127.0.0.1:" + QByteArray::number(serverPort());
    if (std::none_of(lines.begin(), lines.end(),
                     [&](const QByteArray &line) { return line.trimmed().toLower() == host; }))
        return refuse(socket, "403 Forbidden");
    m_connections[id].head = words[0] == "HEAD";
    QByteArray target = words[1];
    target.truncate(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    // /token/the folder's path/relative path
    const QByteArray path = QByteArray::fromPercentEncoding(target);
    const QByteArray prefix = "/" + m_token + "/";
    if (!path.startsWith(prefix) || path.contains('\0'))
        return refuse(socket, "404 Not Found");
    if (!path.startsWith("/" + m_token + m_root + "/"))
        return refuse(socket, "403 Forbidden");
    const QByteArray relative = path.mid(m_token.size() + m_root.size() + 2);
    // Named outright: refused before the disk is asked. Reached through a
    // link: openBelow refuses the real path.
    if (relative != m_chosen && hasDotPart(relative))
        return refuse(socket, "403 Forbidden");
    const QUrl url = QUrl::fromEncoded(origin() + words[1]);
    const quint64 callId = ++m_lastCall;
    m_connections[id].call = callId;
    const bool started = call([this, id, url, root = m_root, chosen = m_chosen, relative] {
        Opened result;
        // Links are resolved first; whatever they lead to must lie under the
        // folder, outside dot-folders.
        const QByteArray real = realPath(root + "/" + relative);
        if (real.isEmpty())
            result.status = "404 Not Found";
        else if (!real.startsWith(root + "/") ||
                 !(result.file = openBelow(root, real.mid(root.size() + 1), chosen)))
            result.status = "403 Forbidden";
        struct stat info = {};
        QByteArray start(4096, Qt::Uninitialized);
        ssize_t got = -1;
        if (result.status.isEmpty() &&
            (::fstat(result.file->fd(), &info) != 0 ||
             (got = ::pread(result.file->fd(), start.data(), start.size(), 0)) < 0))
            result.status = "500 Internal Server Error";
        if (result.status.isEmpty()) {
            start.truncate(got);
            result.size = std::max<qint64>(info.st_size, got);
            // A link's name counts as much as its target's: if either is a
            // picture's, the file is told as one.
            const QByteArray realName = real.mid(real.lastIndexOf('/') + 1);
            result.type = contentType(start, isPictureName(realName)
                                                 ? realName
                                                 : relative.mid(relative.lastIndexOf('/') + 1));
            result.head = start;
        }
        return [this, id, url, result] { opened(id, url, result); };
    });
    if (!started)
        refuse(socket, "503 Service Unavailable");
    else
        watch(id, callId);
}

void LocalFiles::watch(quint64 id, quint64 callId)
{
    // A disk that does not answer: the engine hears of it, and the
    // connection goes while the call ties up only its own thread.
    QTimer::singleShot(m_callTimeout, this, [this, id, callId] {
        if (Connection *c = find(id); c && c->call == callId)
            drop(id);
    });
}

void LocalFiles::opened(quint64 id, const QUrl &url, const Opened &result)
{
    Connection *c = find(id);
    if (!c)
        return;
    c->call = 0;
    if (!result.status.isEmpty())
        return refuse(c->socket, result.status);
    c->socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + result.type + "\r\n" + Sandbox +
                     "Content-Length: " + QByteArray::number(result.size) + "\r\n\r\n");
    emit served(url, result.type);
    if (c->head) {
        c->socket->disconnectFromHost();
        return;
    }
    c->socket->write(result.head);
    c->file = result.file;
    c->offset = result.head.size();
    c->size = result.size;
    pump(id);
}

void LocalFiles::pump(quint64 id)
{
    Connection *c = find(id);
    if (!c || !c->file || c->call || c->socket->bytesToWrite() >= Piece)
        return;
    if (c->offset >= c->size) {
        c->file.reset();
        c->socket->disconnectFromHost();
        return;
    }
    const quint64 callId = ++m_lastCall;
    c->call = callId;
    const bool started = call([this, id, file = c->file, offset = c->offset,
                               length = std::min(Piece, c->size - c->offset)] {
        QByteArray piece(length, Qt::Uninitialized);
        const ssize_t got = ::pread(file->fd(), piece.data(), length, offset);
        piece.truncate(std::max<ssize_t>(got, 0));
        return [this, id, piece] {
            Connection *c = find(id);
            if (!c)
                return;
            c->call = 0;
            // A file cut short since it was opened: the promised length cannot
            // be sent.
            if (piece.isEmpty())
                return drop(id);
            c->offset += piece.size();
            c->socket->write(piece);
            pump(id);
        };
    });
    if (started)
        watch(id, callId);
    else
        drop(id);
}

QByteArray LocalFiles::contentType(const QByteArray &head, const QByteArray &name)
{
    // A picture's name never makes a document a script could run in: what is
    // not a picture's bytes is shown as text.
    const bool picture = isPictureName(name);
    const bool bom = head.startsWith("\xEF\xBB\xBF") || head.startsWith("\xFF\xFE") ||
                     head.startsWith("\xFE\xFF");
    if (!bom && (head.contains('\0') || head.startsWith("%PDF-"))) {
        // Binary: pictures, fonts and the rest, by their signatures.
        static const QMimeDatabase mimes;
        const QByteArray type = mimes.mimeTypeForData(head).name().toLatin1();
        if (!picture || (type.startsWith("image/") && !type.contains("svg")))
            return type;
    }
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QByteArray lower = text.toLower();
    QByteArray type;
    const QByteArray start = lower.trimmed();
    if (picture)
        type = "text/plain";
    else if (start.startsWith("<?xml"))
        type = lower.contains("<svg")    ? "image/svg+xml"
               : lower.contains("<html") ? "application/xhtml+xml"
                                         : "text/xml";
    else if (start.startsWith("<svg"))
        type = "image/svg+xml";
    else if (startsWithTag(text) || lower.contains("<html") || lower.contains("<body") ||
             lower.contains("<!doctype html"))
        type = "text/html";
    else if (name.toLower().endsWith(".css"))
        type = "text/css";
    else if (name.toLower().endsWith(".js") || name.toLower().endsWith(".mjs"))
        type = "text/javascript";
    else
        type = "text/plain";
    if (bom || (type == "text/html" && lower.contains("charset")))
        return type; // the file says how it is written
    // Else as the system reads text files: UTF-8 when it is, else Windows-1251.
    return type + (isUtf8(text) ? ";charset=utf-8" : ";charset=windows-1251");
}
