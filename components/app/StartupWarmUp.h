#pragma once
// Start-up work that needs no window, done on a thread of its own while Qt
// loads its plugins and connects to the display: reading the font
// configuration, which every first window needs and which takes longer to
// parse than the rest of the window takes to make.

class StartupWarmUp
{
public:
    // Starts the work, once per process; call after the home folder is settled
    // (the configuration reads the user's own files there).
    static void Start();
    // Returns once the work is done; at once when it was never started.
    static void Wait();
};
