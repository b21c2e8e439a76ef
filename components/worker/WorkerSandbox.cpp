#include "WorkerSandbox.h"

#include <QByteArray>
#include <QList>
#include <cerrno>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <linux/landlock.h>
#include <linux/sched.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace WorkerSandbox {

namespace {

constexpr qint64 MiB = qint64(1) << 20;

void setLimit(int resource, rlim_t value)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? value : qMin<rlim_t>(value, limit.rlim_max);
    ::setrlimit(resource, &limit);
}

} // namespace

qint64 addressSpaceLimit()
{
    // 1 GB, or a quarter of the machine's memory where that is less; never so
    // little that the libraries themselves cannot load.
    struct sysinfo info = {};
    qint64 physical = 4096 * MiB;
    if (::sysinfo(&info) == 0)
        physical = qint64(info.totalram) * info.mem_unit;
    return qMin<qint64>(1024 * MiB, qMax<qint64>(physical / 4, 512 * MiB));
}

void applyLimits()
{
    const qint64 memory = addressSpaceLimit();
    // AddressSanitizer's shadow takes terabytes of address space: under it,
    // its own resident-memory limit stands in (DecoderMain.cpp).
#ifndef QUILLOM_SANITIZE
    setLimit(RLIMIT_AS, rlim_t(memory));
#endif
    // The only file it can write is the shared pixel memory.
    setLimit(RLIMIT_FSIZE, rlim_t(memory / 2));
    setLimit(RLIMIT_CORE, 0);
    setLimit(RLIMIT_NOFILE, 64);
}

void allowCpuSeconds(int seconds)
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return;
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
    // Only the soft limit moves: raising a hard one needs privilege.
    setLimit(RLIMIT_CPU, used + rlim_t(seconds));
}

bool restrictFiles()
{
    const int abi =
        int(::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
    if (abi < 1)
        return false;
    constexpr quint64 read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = read | LANDLOCK_ACCESS_FS_EXECUTE |
                                   LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                   LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                   LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                   LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                   LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2)
        attributes.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    const int ruleset =
        int(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0)
        return false;

    // Libraries, plugins, locale and configuration; fonts wherever fontconfig
    // keeps them (the user's own included) and its caches; this process's
    // own entries in /proc and the processor count. Nothing else: the picture
    // itself comes as a descriptor.
    QList<QByteArray> places{"/usr",
                             "/etc",
                             "/lib",
                             "/lib64",
                             "/var/cache/fontconfig",
                             "/proc/self",
                             "/sys/devices/system/cpu",
                             "/dev/null",
                             "/dev/urandom"};
    // GraphicsMagick's font map, written at start-up.
    places += qgetenv("MAGICK_CONFIGURE_PATH").split(':');
    if (FcConfig *config = FcConfigGetCurrent()) {
        for (FcStrList *list : {FcConfigGetFontDirs(config), FcConfigGetCacheDirs(config)}) {
            while (const FcChar8 *dir = list ? FcStrListNext(list) : nullptr)
                places.append(reinterpret_cast<const char *>(dir));
            if (list)
                FcStrListDone(list);
        }
    }
    for (const QByteArray &place : std::as_const(places)) {
        const int fd = ::open(place.constData(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue; // not on this system
        struct stat st = {};
        landlock_path_beneath_attr rule{};
        rule.parent_fd = fd;
        // A file takes file rights only.
        rule.allowed_access =
            ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) ? LANDLOCK_ACCESS_FS_READ_FILE : read;
        ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        ::close(fd);
    }
    const bool ok = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return ok;
}

bool enterSeccomp()
{
    // Anything not listed fails with EPERM rather than killing the process: a
    // library probing for something it can do without goes on, and every call
    // that could reach out of the process (sockets, exec, writable opens,
    // ptrace) is refused all the same.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter)
        return false;
    const int allowed[] = {
        SCMP_SYS(read),
        SCMP_SYS(write),
        SCMP_SYS(readv),
        SCMP_SYS(writev),
        SCMP_SYS(pread64),
        SCMP_SYS(close),
        SCMP_SYS(fstat),
        SCMP_SYS(newfstatat),
        SCMP_SYS(statx),
        SCMP_SYS(lseek),
        SCMP_SYS(mmap),
        SCMP_SYS(munmap),
        SCMP_SYS(mremap),
        SCMP_SYS(mprotect),
        SCMP_SYS(madvise),
        SCMP_SYS(brk),
        SCMP_SYS(futex),
        SCMP_SYS(exit),
        SCMP_SYS(exit_group),
        SCMP_SYS(recvmsg),
        SCMP_SYS(sendmsg),
        SCMP_SYS(rt_sigaction),
        SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(rt_sigreturn),
        // A wait stopped and continued (the pool pauses an overtaken decode)
        // goes on through this; refused, glibc aborts in its futex wait.
        SCMP_SYS(restart_syscall),
        SCMP_SYS(sigaltstack),
        SCMP_SYS(clock_gettime),
        SCMP_SYS(clock_getres),
        SCMP_SYS(clock_nanosleep),
        SCMP_SYS(nanosleep),
        SCMP_SYS(gettimeofday),
        SCMP_SYS(getrusage),
        SCMP_SYS(getrlimit),
        SCMP_SYS(ftruncate),
        SCMP_SYS(getpid),
        SCMP_SYS(gettid),
        SCMP_SYS(getppid),
        SCMP_SYS(getuid),
        SCMP_SYS(geteuid),
        SCMP_SYS(getgid),
        SCMP_SYS(getegid),
        SCMP_SYS(sched_yield),
        SCMP_SYS(sched_getaffinity),
        SCMP_SYS(getrandom),
        SCMP_SYS(sysinfo),
        SCMP_SYS(uname),
        SCMP_SYS(getcwd),
        SCMP_SYS(readlink),
        SCMP_SYS(readlinkat),
        SCMP_SYS(access),
        SCMP_SYS(faccessat),
        SCMP_SYS(faccessat2),
        SCMP_SYS(getdents64),
        SCMP_SYS(fcntl),
        SCMP_SYS(dup),
        SCMP_SYS(poll),
        SCMP_SYS(ppoll),
        SCMP_SYS(set_robust_list),
        SCMP_SYS(rseq),
        SCMP_SYS(membarrier),
        SCMP_SYS(times),
        SCMP_SYS(fadvise64),
        SCMP_SYS(getpriority),
        // Qt scales large images on threads, whose event loops wake through these
        SCMP_SYS(eventfd2),
        SCMP_SYS(pipe2),
    };
    bool ok = true;
    for (int call : allowed)
        ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    // Fonts, plugins and locale data may still be read; nothing may be created
    // or written.
    const scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_TMPFILE;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0)) == 0;
    // Threads only, never another process.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
    // Makes glibc fall back to clone, whose flags the filter can see.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // Signals (abort() on a library's assertion) and limits: this process's own only.
    const scmp_datum_t self = scmp_datum_t(::getpid());
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                                SCMP_A0(SCMP_CMP_EQ, self)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1,
                                SCMP_A0(SCMP_CMP_EQ, self)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1,
                                SCMP_A0(SCMP_CMP_EQ, 0)) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, SCMP_SYS(execve), 0) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, SCMP_SYS(execveat), 0) == 0;
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, SCMP_SYS(ptrace), 0) == 0;
    // A filter would otherwise turn on the kernel's speculative store bypass
    // mitigation for the process where the processor needs it, which slows
    // every store-heavy loop of a decoder. It guards code that runs untrusted
    // programs (a JIT) against reading its own memory; a decoder runs none.
    seccomp_attr_set(filter, SCMP_FLTATR_CTL_SSB, 1);
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
}

} // namespace WorkerSandbox
