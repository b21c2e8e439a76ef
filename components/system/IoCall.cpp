#include "IoCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QRunnable>
#include <QThreadPool>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

struct IoCallState::Shared
{
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    int thread = 0; // the I/O thread's id once the call runs
    QList<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
};

namespace {
// A generous cap: each call that hangs holds one thread.
constexpr int kMaxThreads = 256;

QThreadPool *pool()
{
    // Never destroyed: its destructor would wait for calls that may never return.
    static QThreadPool *threads = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(kMaxThreads);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return threads;
}

// Where answers are handed to the threads that wait for them; never destroyed
// either, as a hanging call may answer while the program ends.
QObject *mailbox()
{
    static QObject *box = [] {
        auto *o = new QObject;
        if (QCoreApplication::instance())
            o->moveToThread(QCoreApplication::instance()->thread());
        return o;
    }();
    return box;
}

// A thread sitting in the kernel (a disk's answer, a lock) is not running; one
// that computes or waits for a core is.
bool running(int thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.read(512);
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && line.size() > end + 2 && line[end + 2] == 'R';
}

void deliver(const QPointer<QObject> &context, std::function<void()> done)
{
    QMetaObject::invokeMethod(
        mailbox(),
        [context, done = std::move(done)] {
            if (context)
                done();
        },
        Qt::QueuedConnection);
}
} // namespace

struct IoRunner : QRunnable
{
    explicit IoRunner(std::shared_ptr<IoCallState> s) : state(std::move(s)) {}
    void run() override
    {
        const std::shared_ptr<IoCallState::Shared> shared = state->m_shared;
        {
            const std::lock_guard guard(shared->lock);
            shared->thread = int(::gettid());
        }
        state->run();
        decltype(shared->waiting) waiting;
        {
            const std::lock_guard guard(shared->lock);
            shared->done = true;
            waiting = std::move(shared->waiting);
        }
        shared->answered.notify_all();
        for (auto &[context, done] : waiting)
            deliver(context, std::move(done));
        state.reset();
    }
    std::shared_ptr<IoCallState> state;
};

IoCallState::IoCallState() : m_shared(std::make_shared<Shared>()) {}

void IoCallState::Start(const std::shared_ptr<IoCallState> &state)
{
    mailbox(); // made on the caller's thread, which is the one answers go to
    pool()->start(new IoRunner(state));
}

bool IoCallState::Wait(int stalledMs, int capMs)
{
    QElapsedTimer total, blocked;
    total.start();
    std::unique_lock guard(m_shared->lock);
    for (;;) {
        if (m_shared->done)
            return true;
        m_shared->answered.wait_for(guard, std::chrono::milliseconds(2));
        if (m_shared->done)
            return true;
        if (total.elapsed() >= capMs)
            return false;
        const int thread = m_shared->thread;
        guard.unlock();
        const bool atWork = thread == 0 || running(thread);
        guard.lock();
        if (atWork) {
            blocked.invalidate(); // not started yet, or at work
        } else if (!blocked.isValid()) {
            blocked.start();
        } else if (blocked.elapsed() >= stalledMs) {
            return false;
        }
    }
}

bool IoCallState::Ready() const
{
    const std::lock_guard guard(m_shared->lock);
    return m_shared->done;
}

void IoCallState::Then(QObject *context, std::function<void()> done)
{
    const QPointer<QObject> target(context);
    {
        const std::lock_guard guard(m_shared->lock);
        if (!m_shared->done) {
            m_shared->waiting.append({target, std::move(done)});
            return;
        }
    }
    deliver(target, std::move(done));
}

void IoCallState::Rethrow() const
{
    if (m_error)
        std::rethrow_exception(m_error);
}
