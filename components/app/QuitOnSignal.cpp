/*
 * Turns a termination signal into an ordinary exit from the Qt event loop. The handler stores the
 * signal number and writes a byte to a socket pair; a notifier on the other end then ends the loop
 * from normal code.
 */
#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pair[2] = {-1, -1};
std::atomic<int> g_received{0};
constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

// Only async-signal-safe calls: the event loop does the rest.
void onSignal(int number)
{
    // write may change errno, which the interrupted code may still need.
    const int saved = errno;
    g_received = number;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pair[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitOnSignal::QuitOnSignal(QObject *parent) : QObject(parent)
{
    // The pair is process-wide: a second object finds it open and installs nothing.
    if (g_pair[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pair) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pair[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [] {
        char bytes[16];
        // Drained until the non-blocking read finds nothing, or leftover bytes would fire the
        // notifier again.
        while (::read(g_pair[0], bytes, sizeof(bytes)) > 0) {
        }
        // SIGTERM, number 15, gives exit code 143.
        QCoreApplication::exit(128 + g_received);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : Handled) {
        struct sigaction previous = {};
        // A signal the user's shell ignores (nohup) stays ignored.
        if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            ::sigaction(number, &action, nullptr);
    }
}

QuitOnSignal::~QuitOnSignal()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int number : Handled) {
        struct sigaction current = {};
        // Only signals still handled by onSignal return to the default; ignored ones stay ignored.
        if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == onSignal)
            ::sigaction(number, &action, nullptr);
    }
}

int QuitOnSignal::Received()
{
    return g_received;
}
