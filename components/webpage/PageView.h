#pragma once
// What the browser area asks of a web page view. The view lives in a module of
// its own (the only code that touches the web engine), loaded on the first
// page, so a program that shows only pictures never pays for the engine.

#include <QUrl>
#include <functional>

class QWidget;

// Why a page was stopped under the user.
enum class PageStop
{
    OutOfMemory, // past its budget, or the memory the system could give
    Failed,      // its renderer crashed or was killed, or it flooded the program
};

class PageView
{
public:
    virtual ~PageView() = default;
    // The view's widget; it owns this object and goes with its parent.
    virtual QWidget *widget() = 0;
    virtual void load(const QUrl &url) = 0;
    // Stops the page shown: no scripts or sound from a page not shown.
    virtual void leave() = 0;

    // The engine would rather save the file than show it.
    std::function<void()> unshowable;
    // The page shown was stopped: past its memory budget (what its renderer
    // holds and what it put into this process), or its renderer ended on its
    // own. Called from the event loop, never from inside the engine.
    std::function<void(PageStop)> stopped;
    // The user asked to take the keyboard out of the page (F6), whatever the
    // page does with keys; whoever hears it gives the focus elsewhere.
    std::function<void()> leaveRequested;
};

// The module's one entry point.
using PageViewFactory = PageView *(*)(QWidget *parent);
inline constexpr char PageViewFactoryName[] = "quillomCreatePageView";
