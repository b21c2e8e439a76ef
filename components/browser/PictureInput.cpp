/*
 * Translates key and wheel events into actions and zoom factors without carrying them out.
 * forKey() tests a key against the modifiers and the view's state, and the first match wins, so
 * the order of its blocks is part of the mapping. It uses walkingKey() to recognise the keys that
 * step through a folder and isLetter() to accept shortcuts under two keyboard layouts. No state is
 * kept between calls.
 */
#include "PictureInput.h"

#include "PictureZoom.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <cmath>

namespace PictureInput {

namespace {

// Qt marks keys of the numeric pad with KeypadModifier; unless it is masked out, the pad's Enter
// would not count as unmodified.
bool plain(const QKeyEvent *event)
{
    return !(event->modifiers() & ~Qt::KeypadModifier);
}

} // namespace

// Qt's key code for a letter is its upper-case Unicode value, so it can be compared with either
// alphabet. For 'r', upper is 'R', index 17, and К matches as well. Characters outside A to Z are
// compared directly, and modifiers are left to the caller.
bool isLetter(const QKeyEvent *event, char latin)
{
    // The ЙЦУКЕН layout over the QWERTY one, A to Z.
    static constexpr char16_t cyrillic[26] = {u'Ф', u'И', u'С', u'В', u'У', u'А', u'П', u'Р', u'Ш',
                                              u'О', u'Л', u'Д', u'Ь', u'Т', u'Щ', u'З', u'Й', u'К',
                                              u'Ы', u'Е', u'Г', u'М', u'Ц', u'Ч', u'Н', u'Я'};
    const int upper = latin >= 'a' && latin <= 'z' ? latin - 'a' + 'A' : latin;
    if (upper < 'A' || upper > 'Z')
        return event->key() == upper;
    return event->key() == upper || event->key() == cyrillic[upper - 'A'];
}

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
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Shift too: on many layouts "+" is Shift and "=".
    if (modifiers == Qt::ControlModifier ||
        modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return Action::ZoomIn;
        case Qt::Key_Minus:
            return Action::ZoomOut;
        case Qt::Key_0:
            return Action::Fit;
        case Qt::Key_1:
            return Action::ActualSize;
        default:
            break;
        }
        // Letters need Ctrl alone: Ctrl+Shift+Z passes through the later tests and ends as None.
        if (modifiers == Qt::ControlModifier) {
            if (isLetter(event, 'R'))
                return Action::TurnRight;
            if (isLetter(event, 'L'))
                return Action::TurnLeft;
            if (isLetter(event, 'Z'))
                return Action::RestoreFromTrash;
            if (isLetter(event, 'P'))
                return Action::Print;
        }
    }
    if (modifiers == Qt::AltModifier &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
        return Action::Properties;
    // Tested before walking and scrolling, so a picture with several pages keeps these keys to
    // itself; with one page they go on to the tests below.
    if (state.pages && event->key() == Qt::Key_PageDown)
        return Action::NextPage;
    if (state.pages && event->key() == Qt::Key_PageUp)
        return Action::PreviousPage;
    // The plain zoom keys, as viewers have them; Shift gives "+" on many layouts.
    if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) {
        switch (event->key()) {
        case Qt::Key_Plus:
            return Action::ZoomIn;
        case Qt::Key_Equal:
        case Qt::Key_Minus:
        case Qt::Key_0:
        case Qt::Key_1:
            // Shift is accepted only when the key already arrives as Plus. Shift with one of these
            // four falls through to the plain() test and gives None.
            if (modifiers == Qt::NoModifier)
                return event->key() == Qt::Key_Equal   ? Action::ZoomIn
                       : event->key() == Qt::Key_Minus ? Action::ZoomOut
                       : event->key() == Qt::Key_0     ? Action::Fit
                                                       : Action::ActualSize;
            break;
        default:
            break;
        }
    }
    if (!plain(event))
        return Action::None;
    switch (event->key()) {
    case Qt::Key_F11:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Action::ToggleFullScreen;
    case Qt::Key_Escape:
        // The panel is tested before full screen, so with both flags set the answer is
        // CloseProperties.
        if (state.properties)
            return Action::CloseProperties;
        return state.fullScreen ? Action::LeaveFullScreen : Action::None;
    case Qt::Key_Delete:
        return Action::MoveToTrash;
    default:
        break;
    }
    if (isLetter(event, 'I'))
        return Action::Properties;
    // Nothing to scroll, or a key that never scrolls: the area walks the folder.
    if (walkingKey(event) && (!state.scrolls || event->key() == Qt::Key_Backspace))
        return Action::Ignore;
    // A walking key gets this far only when the picture scrolls, so Home, End and Space act on the
    // picture here, while the arrows return None and keep the view's default handling.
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
    // Qt reports 120 for one notch of an ordinary wheel. Using the steps as an exponent lets fine
    // turns add up: two events of 60 multiply to one full Step, and a turn back gives the inverse
    // factor.
    const double steps = event->angleDelta().y() / 120.0;
    return steps == 0 ? 1.0 : std::pow(PictureZoom::Step, steps);
}

} // namespace PictureInput
