#pragma once

#include <QProcessEnvironment>
#include <QString>

// Names the desktop session of the current user, for ids that must be shared by every start of the
// program inside one session and by nothing outside it.
//
// The temporary folder is shared by every user of the machine, so the user id is always part of
// the name. What stands for "the desktop session" is, in this order:
//   1. the Wayland display (WAYLAND_DISPLAY), unique per user because it lives in the user's
//      runtime folder;
//   2. the X display (DISPLAY), its screen number dropped, since ":0" and ":0.0" are one display;
//   3. the login session of logind (XDG_SESSION_ID), for starts without any display.
// The display comes first because a program started from the desktop's launcher and one started
// from a terminal of the same desktop both see it, while XDG_SESSION_ID is missing from the
// environment of programs that the user's service manager starts.
class UserSession
{
public:
    // The session name of this process, e.g. "u1000-wwayland-0", "u1000-x_0" or "u1000-s3";
    // "u1000" alone when no session can be told.
    static QString id();

    // The same rule for a given user id and environment.
    static QString idFor(uint userId, const QProcessEnvironment &environment);

    // Whether the peer of a connected local socket runs as the same user as this process; false
    // when its credentials cannot be read. Platforms without peer credentials (Windows' named
    // pipes) answer true and rely on the server's user-only access.
    static bool isSameUser(qintptr socketDescriptor);
};
