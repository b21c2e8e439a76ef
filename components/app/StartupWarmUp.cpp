#include "StartupWarmUp.h"

#include <clocale>
#include <fontconfig/fontconfig.h>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
std::once_flag g_started;
std::shared_future<void> g_done;
} // namespace

void StartupWarmUp::Start()
{
    std::call_once(g_started, [] {
        std::promise<void> done;
        std::shared_future<void> future = done.get_future().share();
        try {
            // Detached: a program that ends before it waits must not wait for it.
            std::thread([done = std::move(done)]() mutable {
                // A locale of the thread's own: the main thread sets the
                // program's meanwhile (Qt's, then the numbers'), and this one
                // must not read it half changed.
                const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
                if (c)
                    uselocale(c);
                // Loaded once per process: Qt's font database then finds it made.
                FcInit();
                if (c) {
                    uselocale(LC_GLOBAL_LOCALE);
                    freelocale(c);
                }
                done.set_value();
            }).detach();
        } catch (const std::system_error &) {
            return; // no thread to spare: Qt reads the configuration itself
        }
        g_done = future;
    });
}

void StartupWarmUp::Wait()
{
    if (g_done.valid())
        g_done.wait();
}
