#pragma once
// What the browser area asks of a web page view. The view lives in a module of
// its own (the only code that touches the web engine), loaded on the first
// page, so a program that shows only pictures never pays for the engine.

#include <QUrl>
#include <functional>

class QPrinter;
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
    // The source text of the page at url, shown as a page of its own.
    virtual void loadSource(const QUrl &url) = 0;
    // Stops the page shown: no scripts or sound from a page not shown.
    virtual void leave() = 0;
    // A step back (-1) or forward (+1) inside the page shown (its anchors and
    // the entries its scripts pushed); false when it has none that way.
    virtual bool step(int direction) = 0;
    // Prints the page shown; done(ok) comes later, from the event loop.
    virtual void print(QPrinter *printer, std::function<void(bool)> done) = 0;

    // The engine would rather save the file than show it.
    std::function<void()> unshowable;
    // The page shown was stopped: past its memory budget (what its renderer
    // holds and what it put into this process), or its renderer ended on its
    // own. Called from the event loop, never from inside the engine.
    std::function<void(PageStop)> stopped;
    // The user asked to take the keyboard out of the page (F6), whatever the
    // page does with keys; whoever hears it gives the focus elsewhere.
    std::function<void()> leaveRequested;
    // A link followed, or a window opened from a click: a local file as a file
    // URL, or an address outside the machine. Never loaded by the view itself.
    std::function<void(const QUrl &)> linkFollowed;
    // Back (-1) or forward (+1) asked by keys, the mouse or the menu, beyond
    // the page's own steps; and whether the area has a step that way.
    std::function<void(int)> historyWanted;
    std::function<bool(int)> canGo;
    // The user asked for the page's source, or to print it (a key, the menu,
    // or window.print() from a click).
    std::function<void()> sourceWanted;
    std::function<void()> printWanted;
    // The address could not be loaded (a site that does not answer): the
    // area says so in place of the engine's own error page.
    std::function<void(const QUrl &)> failed;
};

// The module's one entry point.
using PageViewFactory = PageView *(*)(QWidget *parent);
inline constexpr char PageViewFactoryName[] = "quillomCreatePageView";
