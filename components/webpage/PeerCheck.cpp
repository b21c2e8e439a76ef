#include "PeerCheck.h"

#include "FileHandle.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Long enough for a burst of the engine's connections; far too short for the
// kernel to hand a closed socket's inode number to another socket.
constexpr auto Fresh = std::chrono::seconds(1);

struct Endpoint
{
    int family = AF_UNSPEC;
    uint16_t port = 0;   // network order
    uint32_t words[4]{}; // the address as the kernel keeps it
};

struct PeerSocket
{
    uid_t uid = 0;
    ino_t inode = 0;
};

enum class Lookup
{
    Found,
    Missing,
    Unavailable
};

bool endpoint(int socket, bool peer, Endpoint &into)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    if ((peer ? ::getpeername(socket, raw, &size) : ::getsockname(socket, raw, &size)) != 0)
        return false;
    into.family = address.ss_family;
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        into.port = in.sin_port;
        std::memcpy(into.words, &in.sin_addr, sizeof in.sin_addr);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in{};
        std::memcpy(&in, &address, sizeof in);
        into.port = in.sin6_port;
        std::memcpy(into.words, &in.sin6_addr, sizeof in.sin6_addr);
        return true;
    }
    return false;
}

// The socket whose own end is the peer's address and whose other end is
// ours, looked up by that exact pair: one answer, however many sockets the
// machine holds.
Lookup fromDiagnostics(const Endpoint &local, const Endpoint &peer, PeerSocket &found)
{
    const FileHandle link(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (link.fd() < 0)
        return Lookup::Unavailable;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = uint8_t(local.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    inet_diag_sockid &id = message.request.id;
    id.idiag_sport = peer.port;
    id.idiag_dport = local.port;
    std::memcpy(id.idiag_src, peer.words, sizeof id.idiag_src);
    std::memcpy(id.idiag_dst, local.words, sizeof id.idiag_dst);
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(link.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) != ssize_t(sizeof message))
        return Lookup::Unavailable;
    // The kernel answers a single lookup before sendto returns.
    alignas(nlmsghdr) char reply[4096];
    const ssize_t got = ::recv(link.fd(), reply, sizeof reply, MSG_DONTWAIT);
    nlmsghdr header{};
    if (got < ssize_t(sizeof header))
        return Lookup::Unavailable;
    std::memcpy(&header, reply, sizeof header);
    if (header.nlmsg_len > size_t(got))
        return Lookup::Unavailable;
    if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        nlmsgerr error{};
        std::memcpy(&error, reply + NLMSG_HDRLEN, sizeof error);
        return error.error == -ENOENT ? Lookup::Missing : Lookup::Unavailable;
    }
    inet_diag_msg answer{};
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len < NLMSG_LENGTH(sizeof answer))
        return Lookup::Unavailable;
    std::memcpy(&answer, reply + NLMSG_HDRLEN, sizeof answer);
    if (answer.id.idiag_sport != peer.port || answer.id.idiag_dport != local.port ||
        std::memcmp(answer.id.idiag_src, peer.words, sizeof peer.words) != 0)
        return Lookup::Unavailable;
    found = {answer.idiag_uid, answer.idiag_inode};
    return Lookup::Found;
}

std::string readAll(const char *path)
{
    std::string text;
    const FileHandle file(::open(path, O_RDONLY | O_CLOEXEC));
    if (file.fd() < 0)
        return text;
    char buffer[8192];
    ssize_t got;
    while ((got = ::read(file.fd(), buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    return text;
}

std::string tableAddress(const Endpoint &end)
{
    // As /proc/net/tcp* prints them: each word of the address as a number
    // in the machine's order, then the port.
    char text[48];
    int at = 0;
    for (int i = 0; i < (end.family == AF_INET ? 1 : 4); ++i)
        at += std::snprintf(text + at, sizeof text - size_t(at), "%08X", end.words[i]);
    std::snprintf(text + at, sizeof text - size_t(at), ":%04X", ntohs(end.port));
    return text;
}

// The same from the kernel's socket table in /proc, for kernels without the
// diagnostics: slower, as it lists every socket.
bool fromTable(const Endpoint &local, const Endpoint &peer, PeerSocket &found)
{
    const std::string table = readAll(local.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    const std::string wanted = ' ' + tableAddress(peer) + ' ' + tableAddress(local) + ' ';
    const size_t at = table.find(wanted);
    if (at == std::string::npos)
        return false;
    // st tx:rx tr:when retrnsmt uid timeout inode
    unsigned long uid = 0, inode = 0;
    if (std::sscanf(table.c_str() + at + wanted.size(), "%*x %*x:%*x %*x:%*x %*x %lu %*d %lu", &uid,
                    &inode) != 2)
        return false;
    found = {uid_t(uid), ino_t(inode)};
    return true;
}

bool peerSocket(const Endpoint &local, const Endpoint &peer, PeerSocket &found)
{
    // Once the diagnostics have answered, "no such socket" means the peer has
    // gone; before, it may mean the kernel has no diagnostics for TCP.
    static std::atomic<bool> diagnosticsWork{false};
    switch (fromDiagnostics(local, peer, found)) {
    case Lookup::Found:
        diagnosticsWork = true;
        return true;
    case Lookup::Missing:
        if (diagnosticsWork)
            return false;
        break;
    case Lookup::Unavailable:
        break;
    }
    return fromTable(local, peer, found);
}

// The sockets among this process's descriptors. Each is asked whether it is
// a socket before it is asked its inode: a file on a share that does not
// answer is never stat'ed.
void addOwnSockets(std::vector<ino_t> &into)
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        int type = 0;
        socklen_t size = sizeof type;
        struct stat info = {};
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && ::fstat(fd, &info) == 0 &&
            S_ISSOCK(info.st_mode))
            into.push_back(info.st_ino);
    }
    ::closedir(dir);
}

// The sockets of another process, by the names of its descriptors' links,
// which the kernel gives without asking any file system.
void addSocketsOf(pid_t pid, std::vector<ino_t> &into)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = ::opendir(path.c_str());
    if (!dir)
        return;
    const int at = ::dirfd(dir);
    char link[64];
    while (const dirent *entry = ::readdir(dir)) {
        const ssize_t size = ::readlinkat(at, entry->d_name, link, sizeof link - 1);
        if (size <= 0)
            continue;
        link[size] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(link, "socket:[%lu]", &inode) == 1)
            into.push_back(ino_t(inode));
    }
    ::closedir(dir);
}

// This process's number as /proc counts, which differs from getpid() when
// /proc belongs to another process namespace.
pid_t selfInProc()
{
    char link[32];
    const ssize_t size = ::readlink("/proc/self", link, sizeof link - 1);
    if (size <= 0)
        return ::getpid();
    link[size] = '\0';
    return pid_t(std::atoi(link));
}

// Every process this one started, and those they started, by the parent each
// names in /proc/<pid>/stat.
std::vector<pid_t> descendants()
{
    std::vector<std::pair<pid_t, pid_t>> parents; // (process, its parent)
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return {};
    while (const dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string stat = readAll(("/proc/" + std::string(entry->d_name) + "/stat").c_str());
        // pid (name) state parent ...: the name may hold blanks and brackets.
        const size_t close = stat.rfind(')');
        int parent = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1)
            parents.emplace_back(pid_t(std::atoi(entry->d_name)), pid_t(parent));
    }
    ::closedir(proc);
    std::vector<pid_t> found{selfInProc()};
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto &[process, parent] : parents)
            if (parent == found[i])
                found.push_back(process);
    found.erase(found.begin());
    return found;
}

} // namespace

bool PeerCheck::known(ino_t inode) const
{
    return std::find(m_sockets.begin(), m_sockets.end(), inode) != m_sockets.end();
}

bool PeerCheck::isOwn(int socket)
{
    Endpoint local, peer;
    PeerSocket found;
    if (!endpoint(socket, false, local) || !endpoint(socket, true, peer) ||
        local.family != peer.family || !peerSocket(local, peer, found) || found.uid != ::geteuid())
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_scanned < Fresh && known(found.inode))
        return true;
    m_sockets.clear();
    m_scanned = now;
    addOwnSockets(m_sockets);
    if (known(found.inode))
        return true;
    for (const pid_t child : descendants())
        addSocketsOf(child, m_sockets);
    return known(found.inode);
}
