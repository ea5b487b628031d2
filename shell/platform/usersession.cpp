/*
 * Builds names for the current user's desktop session from the user id and the environment, and
 * tells whether the peer of a local socket runs as this user. id() takes the process's real user
 * id and environment and leaves the rule to idFor, which picks the first of the Wayland display,
 * the X display and the login session that is set. Each chosen value passes through sanitized
 * before it joins the name.
 */
#include "platform/usersession.h"

#include <QRegularExpression>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Keeps the name usable inside a file and socket name (and inside the 108 bytes of a socket path).
QString sanitized(const QString &text)
{
    // Each character outside letters, digits, "_", "." and "-" becomes "_", so ":0" gives "_0";
    // the result is cut to 32 characters.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    QString result = text;
    result.replace(unsafe, QStringLiteral("_"));
    return result.left(32);
}

// ":0.1" and ":0" name the same X server; "host:10.0" keeps its host.
QString xDisplayName(const QString &display)
{
    // "host:10.0" gives "host:10"; ":0" has no screen suffix and stays as it is.
    static const QRegularExpression screenSuffix(QStringLiteral("^(.*:\\d+)\\.\\d+$"));
    const QRegularExpressionMatch match = screenSuffix.match(display);
    return match.hasMatch() ? match.captured(1) : display;
}

} // namespace

QString UserSession::id()
{
    return idFor(static_cast<uint>(::getuid()), QProcessEnvironment::systemEnvironment());
}

QString UserSession::idFor(uint userId, const QProcessEnvironment &environment)
{
    const QString user = QStringLiteral("u") + QString::number(userId);
    const QString wayland = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (!wayland.isEmpty())
        return user + QStringLiteral("-w") + sanitized(wayland);
    const QString x11 = environment.value(QStringLiteral("DISPLAY"));
    if (!x11.isEmpty())
        return user + QStringLiteral("-x") + sanitized(xDisplayName(x11));
    const QString login = environment.value(QStringLiteral("XDG_SESSION_ID"));
    if (!login.isEmpty())
        return user + QStringLiteral("-s") + sanitized(login);
    return user;
}

bool UserSession::isSameUser(qintptr socketDescriptor)
{
#if defined(SO_PEERCRED)
    // SO_PEERCRED reports the credentials the peer had when it connected; a failed call counts as
    // another user.
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
#elif defined(Q_OS_UNIX)
    uid_t user = 0;
    gid_t group = 0;
    // getpeereid serves Unix systems without SO_PEERCRED, again comparing with the effective user
    // id.
    if (::getpeereid(static_cast<int>(socketDescriptor), &user, &group) != 0)
        return false;
    return user == ::geteuid();
#else
    // No peer credentials here: the server's user-only access is the guard.
    Q_UNUSED(socketDescriptor)
    return true;
#endif
}
