#pragma once
// What the browser area asks of a web page view. The view lives in a module of
// its own (the only code that touches the web engine), loaded on the first
// page, so a program that shows only pictures never pays for the engine.

#include <QUrl>
#include <functional>

class QWidget;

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
    // The renderer of the page shown ended on its own: out of memory (or past
    // its budget), crashed or killed. Called from the event loop, never from
    // inside the engine.
    std::function<void()> stopped;
    // The user asked to take the keyboard out of the page (F6), whatever the
    // page does with keys; whoever hears it gives the focus elsewhere.
    std::function<void()> leaveRequested;
};

// The module's one entry point.
using PageViewFactory = PageView *(*)(QWidget *parent);
inline constexpr char PageViewFactoryName[] = "quillomCreatePageView";
