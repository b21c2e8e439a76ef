#pragma once
// A home folder that does not answer as the program starts (a share whose
// server is gone): the libraries under Qt read their settings from it on the
// GUI thread while the first window is made and used (Qt its logging rules,
// fontconfig its configuration and fonts, Xlib its resources, Xcursor its
// themes, the compose tables theirs) and would hold the window until the
// share answers. Looked at before the application object exists: a silent
// home is then left aside for this run. The libraries get an empty home of
// their own; "C:" stays the user's home, whose files the program reads off
// the GUI thread as any other.

class SilentHome
{
public:
    // Asks the home a question and waits at most waitMs for the answer; when
    // none came, sets the libraries' home aside and says so on stderr. True
    // then.
    static bool TurnAway(int waitMs);
};
