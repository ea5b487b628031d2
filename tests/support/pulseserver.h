#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtTest>

// A PulseAudio server of the test's own, for recording without a microphone: one null sink, whose
// monitor is the server's default (and only) source, reached through a socket in the given folder.
// It runs with private runtime, state and configuration folders, so it neither meets nor disturbs
// a server of the user's session, also when the tests run as root or on a machine where no sound
// server has ever run. Stopped when the object goes.
class PulseServer
{
public:
    PulseServer() = default;
    ~PulseServer() { stop(); }
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // Starts the server in `folder` (kept short: the socket path has a length limit) and waits until
    // it takes connections. False with `error()` when it does not.
    bool start(const QString &folder)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty()) {
            failure = QStringLiteral("pulseaudio not found: install pulseaudio (scripts/install-deps.sh)");
            return false;
        }
        const QString runtime = folder + QStringLiteral("/runtime");
        if (!QDir().mkpath(runtime) || !QDir().mkpath(folder + QStringLiteral("/home"))
            || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            failure = QStringLiteral("cannot make the server's folders in ") + folder;
            return false;
        }
        socket = runtime + QStringLiteral("/native");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), runtime);
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), folder + QStringLiteral("/home"));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // -n: no configuration script, only the two modules named here. The sink comes first, so
        // that a server that takes connections has it.
        process.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--use-pid-file=no"),
                                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                                QStringLiteral("--log-target=stderr"),
                                QStringLiteral("--load=module-null-sink sink_name=") + sinkName(),
                                QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
        if (!process.waitForStarted(10000)) {
            failure = QStringLiteral("pulseaudio did not start: ") + process.errorString();
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (process.state() != QProcess::Running) {
                failure = QStringLiteral("pulseaudio ended: ") + QString::fromLocal8Bit(process.readAll());
                return false;
            }
            QLocalSocket probe;
            probe.connectToServer(socket);
            if (probe.waitForConnected(200))
                return true;
            QTest::qWait(50);
        }
        failure = QStringLiteral("pulseaudio took no connection: ") + QString::fromLocal8Bit(process.readAll());
        stop();
        return false;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // For PULSE_SERVER of the clients.
    QString address() const { return QStringLiteral("unix:") + socket; }
    static QString sinkName() { return QStringLiteral("xnbtestsink"); }
    QString error() const { return failure; }

private:
    QProcess process;
    QString socket;
    QString failure;
};
