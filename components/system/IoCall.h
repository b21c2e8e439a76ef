#pragma once
// A file-system call that may hang (a share whose server stopped answering, a
// dying disk) run on an I/O thread of its own, so that only that thread waits.
// The caller may wait for the answer while the call is making headway, gives up
// once it sits blocked in the kernel for a moment, and then takes the answer on
// its own thread when it comes.

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class IoCallState
{
public:
    IoCallState();
    virtual ~IoCallState() = default;

    // Starts run() on an I/O thread. Threads are added while all are busy, so
    // calls that hang never hold up the ones beside them.
    static void Start(const std::shared_ptr<IoCallState> &state);

    bool Wait(int stalledMs, int capMs);
    bool Ready() const;
    void Then(QObject *context, std::function<void()> done);
    void Rethrow() const;

protected:
    virtual void run() = 0;
    std::exception_ptr m_error;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    friend struct IoRunner;
};

template <class T> class IoCall
{
public:
    // How long a call may sit blocked in the kernel before a wait gives up on
    // it, and how long any wait lasts at most.
    static constexpr int StalledMs = 50;
    static constexpr int CapMs = 1000;

    IoCall() = default;
    // fn runs on an I/O thread; what it throws comes back from Take().
    explicit IoCall(std::function<T()> fn) : m_state(std::make_shared<State>(std::move(fn)))
    {
        IoCallState::Start(m_state);
    }

    bool Valid() const { return bool(m_state); }
    bool Ready() const { return m_state && m_state->Ready(); }
    // Waits for the answer while the call is at work, but at most stalledMs
    // while it sits blocked and capMs in all. True once the answer is there.
    bool Wait(int stalledMs = StalledMs, int capMs = CapMs)
    {
        return m_state && m_state->Wait(stalledMs, capMs);
    }
    // The answer; rethrows what the call threw. Only once Ready().
    T Take()
    {
        m_state->Rethrow();
        return std::move(*m_state->result);
    }
    // Runs done on context's thread once the answer is there (never within
    // this call), unless context is gone by then.
    void Then(QObject *context, std::function<void(IoCall)> done)
    {
        IoCall self = *this;
        m_state->Then(context, [self, done = std::move(done)]() mutable { done(self); });
    }

private:
    struct State : IoCallState
    {
        explicit State(std::function<T()> f) : fn(std::move(f)) {}
        void run() override
        {
            try {
                result.emplace(fn());
            } catch (...) {
                m_error = std::current_exception();
            }
            fn = nullptr; // what it holds goes on this thread, not the caller's
        }
        std::function<T()> fn;
        std::optional<T> result;
    };
    std::shared_ptr<State> m_state;
};
