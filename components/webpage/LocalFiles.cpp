#include "LocalFiles.h"

#include <QFile>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file descriptor closed when it goes out of scope unless taken.
struct Fd
{
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int take() { return std::exchange(fd, -1); }
};

QByteArray realPath(const QByteArray &path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.constData(), resolved))
        return {};
    return QByteArray(resolved);
}

// Opens root/relative one component at a time, never following a link, so a
// link swapped in after the path was resolved cannot lead out of root.
int openBelow(const QByteArray &root, const QByteArray &relative)
{
    Fd dir(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return -1;
    const QList<QByteArray> parts = relative.split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        if (part.isEmpty() || part == "." || part == "..")
            return -1;
        const bool last = i == parts.size() - 1;
        const int flags =
            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
        Fd next(::openat(dir.fd, part.constData(), flags));
        if (next.fd < 0)
            return -1;
        std::swap(dir.fd, next.fd);
    }
    struct stat info;
    if (::fstat(dir.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return dir.take();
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

} // namespace

LocalFiles::LocalFiles(QObject *parent) : QTcpServer(parent)
{
    if (!listen(QHostAddress::LocalHost))
        qWarning("Local pages cannot be served: %s", qPrintable(errorString()));
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (socket->property("answered").toBool())
                    return;
                QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                const qsizetype end = request.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (request.size() > 64 * 1024)
                        socket->abort();
                    else
                        socket->setProperty("request", request);
                    return;
                }
                socket->setProperty("answered", true);
                answer(socket, request.left(end));
            });
        }
    });
}

QUrl LocalFiles::serve(const QByteArray &path)
{
    forget();
    const QByteArray real = realPath(path);
    const qsizetype slash = real.lastIndexOf('/');
    if (slash < 0 || !isListening())
        return {};
    m_root = real.left(slash);
    m_token = randomToken();
    return QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(serverPort()) + "/" +
                                 m_token + "/" + real.mid(slash + 1).toPercentEncoding(),
                             QUrl::StrictMode);
}

void LocalFiles::forget()
{
    m_token.clear();
    m_root.clear();
}

namespace {

// Every response, and so every document served, lives in a sandbox without
// its own origin: to the engine, each is an opaque origin.
const QByteArray Sandbox =
    "Content-Security-Policy: sandbox allow-scripts allow-forms allow-modals "
    "allow-top-navigation-by-user-activation\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n";

} // namespace

void LocalFiles::refuse(QTcpSocket *socket, const QByteArray &status)
{
    socket->write("HTTP/1.1 " + status + "\r\n" + Sandbox + "Content-Length: 0\r\n\r\n");
    socket->disconnectFromHost();
}

void LocalFiles::answer(QTcpSocket *socket, const QByteArray &request)
{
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
    const bool head = words[0] == "HEAD";
    if (words[0] != "GET" && !head)
        return refuse(socket, "405 Method Not Allowed");
    QByteArray target = words[1];
    target.truncate(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    // /token/relative path
    const QByteArray path = QByteArray::fromPercentEncoding(target);
    const QByteArray prefix = "/" + m_token + "/";
    if (m_token.isEmpty() || !path.startsWith(prefix) || path.contains('\0'))
        return refuse(socket, "404 Not Found");
    // Links are resolved first; whatever they lead to must lie under the folder.
    const QByteArray real = realPath(m_root + "/" + path.mid(prefix.size()));
    if (real.isEmpty())
        return refuse(socket, "404 Not Found");
    Fd fd(real.startsWith(m_root + "/") ? openBelow(m_root, real.mid(m_root.size() + 1)) : -1);
    struct stat info;
    if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0)
        return refuse(socket, "403 Forbidden");
    QByteArray start(4096, Qt::Uninitialized);
    const ssize_t got = ::pread(fd.fd, start.data(), start.size(), 0);
    auto *file = new QFile(socket);
    if (got < 0 || !file->open(fd.take(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return refuse(socket, "500 Internal Server Error");
    start.truncate(got);
    const QByteArray type = contentType(start, real.mid(real.lastIndexOf('/') + 1));
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n" + Sandbox +
                  "Content-Length: " + QByteArray::number(qint64(info.st_size)) + "\r\n\r\n");
    emit served(
        QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(serverPort()) + words[1]), type);
    if (head) {
        socket->disconnectFromHost();
        return;
    }
    // Sent a piece at a time as the socket drains, so a large file neither
    // fills memory nor holds up the program.
    const auto pump = [socket, file] {
        while (socket->bytesToWrite() < 256 * 1024) {
            const QByteArray piece = file->read(64 * 1024);
            if (piece.isEmpty()) {
                socket->disconnectFromHost();
                return;
            }
            socket->write(piece);
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, file, pump);
    pump();
}

QByteArray LocalFiles::contentType(const QByteArray &head, const QByteArray &name)
{
    const bool bom = head.startsWith("\xEF\xBB\xBF") || head.startsWith("\xFF\xFE") ||
                     head.startsWith("\xFE\xFF");
    if (!bom && (head.contains('\0') || head.startsWith("%PDF-"))) {
        // Binary: pictures, fonts and the rest, by their signatures.
        static const QMimeDatabase mimes;
        return mimes.mimeTypeForData(head).name().toLatin1();
    }
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QByteArray lower = text.toLower();
    QByteArray type;
    const QByteArray start = lower.trimmed();
    if (start.startsWith("<?xml"))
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
