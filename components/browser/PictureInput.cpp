#include "PictureInput.h"

#include "PictureZoom.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <cmath>

namespace PictureInput {

namespace {

bool plain(const QKeyEvent *event)
{
    return !(event->modifiers() & ~Qt::KeypadModifier);
}

} // namespace

int walkingKey(const QKeyEvent *event)
{
    if (!plain(event))
        return 0;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Right:
        return Qt::Key_Down;
    case Qt::Key_Left:
    case Qt::Key_Backspace:
        return Qt::Key_Up;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return event->key();
    default:
        return 0;
    }
}

Action forKey(const QKeyEvent *event, const State &state)
{
    // Shift too: on many layouts "+" is Shift and "=".
    if (event->modifiers() & Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return Action::ZoomIn;
        case Qt::Key_Minus:
            return Action::ZoomOut;
        case Qt::Key_0:
            return Action::Fit;
        default:
            break;
        }
    }
    if (state.pages && event->key() == Qt::Key_PageDown)
        return Action::NextPage;
    if (state.pages && event->key() == Qt::Key_PageUp)
        return Action::PreviousPage;
    if (!plain(event))
        return Action::None;
    switch (event->key()) {
    case Qt::Key_F11:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Action::ToggleFullScreen;
    case Qt::Key_Escape:
        return state.fullScreen ? Action::LeaveFullScreen : Action::None;
    default:
        break;
    }
    // Nothing to scroll, or a key that never scrolls: the area walks the folder.
    if (walkingKey(event) && (!state.scrolls || event->key() == Qt::Key_Backspace))
        return Action::Ignore;
    switch (event->key()) {
    case Qt::Key_Home:
        return Action::ScrollToTop;
    case Qt::Key_End:
        return Action::ScrollToBottom;
    case Qt::Key_Space:
        return Action::ScrollPageDown;
    default:
        return Action::None;
    }
}

double wheelZoom(const QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return 0;
    const double steps = event->angleDelta().y() / 120.0;
    return steps == 0 ? 1.0 : std::pow(PictureZoom::Step, steps);
}

} // namespace PictureInput
