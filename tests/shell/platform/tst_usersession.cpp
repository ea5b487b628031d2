/*
 * Tests UserSession, which builds a session id string from a user id and the environment and tells
 * whether a Unix socket's peer runs as the same user. The idFor rows show the order of preference:
 * Wayland display, then X display, then login session id, then the user id alone, with values
 * reduced to harmless characters. The peer tests use a real socket pair and, when run as root, a
 * forked child that switches to another user before connecting.
 */
#include "platform/usersession.h"
#include "support/isolatedfolders.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

class tst_UserSession : public QObject
{
    Q_OBJECT

private slots:
    void idFor_data();
    void idFor();
    void idOfThisProcess();
    void sameUserPeer();
    void otherUserPeer();
};

void tst_UserSession::idFor_data()
{
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QString>("expected");

    // WAYLAND_DISPLAY wins over the others and is prefixed with "w".
    QTest::newRow("wayland first") << 1000u << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "XDG_SESSION_ID=3"}
                                   << "u1000-wwayland-0";
    QTest::newRow("x display") << 1000u << QStringList{"DISPLAY=:0", "XDG_SESSION_ID=3"} << "u1000-x_0";
    // The screen number after the dot is dropped, so ":0.1" gives "x_0", like ":0".
    QTest::newRow("screen of one display") << 1000u << QStringList{"DISPLAY=:0.1"} << "u1000-x_0";
    // The host is kept and only the screen part goes: "localhost:10.0" gives "xlocalhost_10".
    QTest::newRow("remote display") << 1000u << QStringList{"DISPLAY=localhost:10.0"} << "u1000-xlocalhost_10";
    QTest::newRow("login session without display") << 1000u << QStringList{"XDG_SESSION_ID=c2"} << "u1000-sc2";
    // With no variable set, the id is just "u" plus the user id.
    QTest::newRow("nothing known") << 1000u << QStringList{} << "u1000";
    QTest::newRow("other user same display") << 1001u << QStringList{"DISPLAY=:0"} << "u1001-x_0";
    // Empty values count as unset, so lookup falls through to XDG_SESSION_ID and gives "u0-s7".
    QTest::newRow("empty values skipped") << 0u << QStringList{"WAYLAND_DISPLAY=", "DISPLAY=", "XDG_SESSION_ID=7"}
                                          << "u0-s7";
    // Slashes and blanks become underscores while dots stay, so the value cannot make the id a
    // path.
    QTest::newRow("path-like display made harmless") << 5u << QStringList{"WAYLAND_DISPLAY=/run/user/5/../../x y"}
                                                     << "u5-w_run_user_5_.._.._x_y";
}

void tst_UserSession::idFor()
{
    QFETCH(uint, uid);
    QFETCH(QStringList, variables);
    QFETCH(QString, expected);

    QProcessEnvironment environment;
    for (const QString &variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    QCOMPARE(UserSession::idFor(uid, environment), expected);
}

void tst_UserSession::idOfThisProcess()
{
    QCOMPARE(UserSession::id(), UserSession::idFor(::getuid(), QProcessEnvironment::systemEnvironment()));
    // The "u" plus user id prefix holds whatever the environment contains.
    QVERIFY(UserSession::id().startsWith(QStringLiteral("u%1").arg(::getuid())));
}

void tst_UserSession::sameUserPeer()
{
    int pair[2];
    // Both ends belong to this process, so the peer is the same user.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    QVERIFY(UserSession::isSameUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
    // An invalid descriptor gives false.
    QVERIFY(!UserSession::isSameUser(-1));
}

// A peer that really runs as another user; needs the rights to become one.
void tst_UserSession::otherUserPeer()
{
    // Switching a child to another user requires root rights.
    if (::geteuid() != 0)
        QSKIP("Needs root to run a peer as another user");

    // The socket's path must fit sockaddr_un, and "nobody" must reach it: a short folder of its own.
    QTemporaryDir dir(IsolatedFolders::shortFolderTemplate());
    QVERIFY(dir.isValid());
    // The folder and, at the chmod below, the socket file are opened to all users so the child can
    // still connect after dropping its rights.
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    const QByteArray path = dir.filePath("peer.sock").toLocal8Bit();

    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    QCOMPARE(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::chmod(path.constData(), 0777);
    QCOMPARE(::listen(server, 1), 0);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Only system calls from here: become "nobody", connect, wait to be killed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            ::_exit(3);
        ::pause();
        ::_exit(0);
    }

    const int accepted = ::accept(server, nullptr, nullptr);
    // The result is kept and checked only after the child is killed, so a failing check cannot
    // leave it running.
    const bool same = UserSession::isSameUser(accepted);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(accepted);
    ::close(server);
    QVERIFY(accepted >= 0);
    QVERIFY(!same);
}

QTEST_GUILESS_MAIN(tst_UserSession)
#include "tst_usersession.moc"
