#pragma once

#include "support/isolatedfolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A sandbox for real processes of the process helper: its own user folders (the lock file and the
// local socket live there), so that tests may run side by side.
class ProcessSandbox
{
public:
    ProcessSandbox()
    {
        environment = QProcessEnvironment::systemEnvironment();
        isolateUserFolders(root.path(), environment);
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    QString path(const QString &relative) const { return root.filePath(relative); }
    QString logPath() const { return path(QStringLiteral("data/Ostrevin/Corvane XNB/appLogs.txt")); }
    static QString helperPath() { return QStringLiteral(XNB_BIN_DIR "/xnb_process_helper"); }

    // Short, so that the helpers' sockets in its runtime folder stay within the system's limit.
    QTemporaryDir root{IsolatedFolders::shortFolderTemplate()};
    QProcessEnvironment environment;
};

// One run of the process helper, read line by line.
class HelperProcess
{
public:
    explicit HelperProcess(const QProcessEnvironment &environment, const QString &workingDirectory)
    {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workingDirectory);
        process.setProcessChannelMode(QProcess::SeparateChannels);
    }

    ~HelperProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void start(const QStringList &arguments)
    {
        process.start(ProcessSandbox::helperPath(), arguments);
    }

    // The first line (read so far or arriving within the time) that starts with prefix, without
    // the prefix; a null string when none came.
    QString takeLine(const QString &prefix, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (int i = 0; i < lines.size(); ++i) {
                if (lines.at(i).startsWith(prefix))
                    return lines.takeAt(i).mid(prefix.size());
            }
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0 || process.state() == QProcess::NotRunning)
                return readAndRetry(prefix);
            process.waitForReadyRead(static_cast<int>(left));
            readLines();
        }
    }

    bool quit()
    {
        process.write("quit\n");
        return process.waitForFinished(10000);
    }

    QProcess process;
    QStringList lines;

private:
    void readLines()
    {
        while (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).chopped(1);
    }

    QString readAndRetry(const QString &prefix)
    {
        readLines();
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).startsWith(prefix))
                return lines.takeAt(i).mid(prefix.size());
        }
        return QString();
    }
};
