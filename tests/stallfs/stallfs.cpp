// A file system for tests: a folder mirrored read-only, where chosen paths
// hang on every call (stat, open, read, readdir, ...) the way a share whose
// server stopped answering does, while the rest answer at once.
//
//   quillom-stallfs --backing=DIR --control=DIR [--stall-ms=N] MOUNTPOINT
//
// CONTROL/stalled holds one path a line ("/slow", "/pics/a.jpg", "/" for
// all); a call on that path (but its stat) or below it waits until the line
// is gone or N ms have passed (default: ten minutes). CONTROL/held counts
// the calls waiting. CONTROL/failing holds "PATH FROM [TO]" lines: reads
// of PATH that reach into bytes [FROM, TO) (to the end without TO) fail with
// EIO, as a share that dies mid-read or a disk's bad sectors give.

#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {
struct Options
{
    char *backing = nullptr;
    char *control = nullptr;
    unsigned stallMs = 600000;
};
Options options;

const fuse_opt optionSpec[] = {
    {"--backing=%s", offsetof(Options, backing), 0},
    {"--control=%s", offsetof(Options, control), 0},
    {"--stall-ms=%u", offsetof(Options, stallMs), 0},
    FUSE_OPT_END,
};

std::mutex heldLock;
int heldCount = 0;

void writeHeld(int count)
{
    const std::string dir = options.control;
    const std::string temporary = dir + "/held.new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << count << '\n';
    }
    ::rename(temporary.c_str(), (dir + "/held").c_str());
}

// The high-level library holds a folder's listing while a lookup in it runs:
// a marked path therefore answers its own stat (its folder still lists, as a
// share's cached attributes let it), and hangs on everything else.
bool stalled(const char *path, bool stat)
{
    std::ifstream in(std::string(options.control) + "/stalled");
    const std::string p = path;
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        if (line == "/" || (p == line && !stat) || p.compare(0, line.size() + 1, line + "/") == 0)
            return true;
    }
    return false;
}

// Hangs while the path is marked.
void hang(const char *path, bool stat = false)
{
    if (!stalled(path, stat))
        return;
    {
        const std::lock_guard lock(heldLock);
        writeHeld(++heldCount);
    }
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.stallMs);
    while (stalled(path, stat) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::lock_guard lock(heldLock);
    writeHeld(--heldCount);
}

std::string real(const char *path)
{
    return std::string(options.backing) + path;
}

void *onInit(fuse_conn_info *connection, fuse_config *config)
{
    // A hanging lookup in a folder must not hold up the listing of that folder.
    if (connection->capable & FUSE_CAP_PARALLEL_DIROPS)
        connection->want |= FUSE_CAP_PARALLEL_DIROPS;
    // Nothing cached: every call reaches us, as with a share's server.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

int onGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    hang(path, true);
    return ::lstat(real(path).c_str(), st) == 0 ? 0 : -errno;
}

int onAccess(const char *path, int mask)
{
    hang(path);
    return ::access(real(path).c_str(), mask) == 0 ? 0 : -errno;
}

int onReadlink(const char *path, char *buffer, size_t size)
{
    hang(path);
    const ssize_t n = ::readlink(real(path).c_str(), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

int onOpendir(const char *path, fuse_file_info *)
{
    hang(path);
    struct stat st = {};
    if (::stat(real(path).c_str(), &st) != 0)
        return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

int onReaddir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags)
{
    hang(path);
    DIR *d = ::opendir(real(path).c_str());
    if (!d)
        return -errno;
    while (const dirent *e = ::readdir(d)) {
        struct stat st = {};
        st.st_ino = e->d_ino;
        st.st_mode = mode_t(e->d_type) << 12; // the entry's kind, for d_type
        if (fill(buffer, e->d_name, &st, 0, fuse_fill_dir_flags(0)))
            break;
    }
    ::closedir(d);
    return 0;
}

int onOpen(const char *path, fuse_file_info *fi)
{
    hang(path);
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    const int fd = ::open(real(path).c_str(), O_RDONLY);
    if (fd < 0)
        return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

// Whether a read of size bytes at offset reaches bytes of path that fail.
bool failing(const char *path, size_t size, off_t offset)
{
    std::ifstream in(std::string(options.control) + "/failing");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string failed;
        long long from = 0, to = -1;
        if (!(fields >> failed >> from) || failed != path)
            continue;
        fields >> to;
        if (offset + off_t(size) > from && (to < 0 || offset < to))
            return true;
    }
    return false;
}

int onRead(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    hang(path);
    if (failing(path, size, offset))
        return -EIO;
    const ssize_t n = ::pread(int(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : int(n);
}

int onRelease(const char *, fuse_file_info *fi)
{
    ::close(int(fi->fh));
    return 0;
}

int onStatfs(const char *path, struct statvfs *st)
{
    hang(path);
    return ::statvfs(real(path).c_str(), st) == 0 ? 0 : -errno;
}
} // namespace

int main(int argc, char *argv[])
{
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &options, optionSpec, nullptr) != 0 || !options.backing ||
        !options.control) {
        std::fprintf(stderr, "usage: %s --backing=DIR --control=DIR [--stall-ms=N] MOUNTPOINT\n",
                     argv[0]);
        return 2;
    }
    writeHeld(0);
    fuse_opt_add_arg(&args, "-ofsname=stallfs,ro");
    fuse_cmdline_opts cmdline{};
    if (fuse_parse_cmdline(&args, &cmdline) != 0 || !cmdline.mountpoint)
        return 2;
    fuse_operations ops{};
    ops.init = onInit;
    ops.getattr = onGetattr;
    ops.access = onAccess;
    ops.readlink = onReadlink;
    ops.opendir = onOpendir;
    ops.readdir = onReaddir;
    ops.open = onOpen;
    ops.read = onRead;
    ops.release = onRelease;
    ops.statfs = onStatfs;
    int status = 1;
    fuse *fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (fs && fuse_mount(fs, cmdline.mountpoint) == 0) {
        fuse_set_signal_handlers(fuse_get_session(fs));
        // Each hanging call holds a thread of ours: room for many, so the
        // paths beside them still answer.
        fuse_loop_config *loop = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(loop, 1024);
        fuse_loop_cfg_set_idle_threads(loop, 16);
        status = fuse_loop_mt(fs, loop) == 0 ? 0 : 1;
        fuse_loop_cfg_destroy(loop);
        fuse_remove_signal_handlers(fuse_get_session(fs));
        fuse_unmount(fs);
    }
    if (fs)
        fuse_destroy(fs);
    free(cmdline.mountpoint);
    fuse_opt_free_args(&args);
    return status;
}
