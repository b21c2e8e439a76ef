#pragma once
// What the keys, the mouse and the wheel ask of the picture view. The view
// asks here and does what it is told, so the whole mapping reads in one place.

#include <QPoint>

class QKeyEvent;
class QWheelEvent;

namespace PictureInput {

enum class Action
{
    None,   // not ours: the view's default handling
    Ignore, // left to the area, which walks the folder with it
    ZoomIn,
    ZoomOut,
    Fit,
    NextPage,
    PreviousPage,
    ScrollToTop,
    ScrollToBottom,
    ScrollPageDown,
    ToggleFullScreen,
    LeaveFullScreen,
    ActualSize,
    TurnRight,
    TurnLeft,
    Properties,
    CloseProperties,
    MoveToTrash,
    RestoreFromTrash,
    Print,
};

// What the view is showing, as far as the keys care.
struct State
{
    bool scrolls = false; // the picture is larger than the area
    bool pages = false;   // the picture has more than one page
    bool fullScreen = false;
    bool properties = false; // the properties panel is open
};

Action forKey(const QKeyEvent *event, const State &state);

// The step through the folder a key asks for where nothing scrolls, as the
// list key that takes it (Qt::Key_Up, Key_Down, Key_PageUp, Key_PageDown,
// Key_Home or Key_End); 0 for any other key.
int walkingKey(const QKeyEvent *event);

// The factor a Ctrl+wheel turn zooms by (1 for a turn too small to count);
// 0 when the wheel only scrolls.
double wheelZoom(const QWheelEvent *event);

// Whether the key is the one that writes latin under the Latin layout; a
// Cyrillic layout gives the same key another letter, and the shortcut works
// in either.
bool isLetter(const QKeyEvent *event, char latin);

// A left-button press that moves this far is a drag, not a click.
constexpr int DragDistance = 4;

} // namespace PictureInput
