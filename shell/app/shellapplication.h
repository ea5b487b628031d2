#pragma once

#include "bridge/qmlevent.h"

#include <QApplication>
#include <QFile>
#include <QScopedPointer>
#include <QStringList>

// The program's application object. Opens the log file and routes every Qt message of every thread
// into it, registers the program for its URL protocols, turns "--open-uri=" arguments into
// file-open events and file-open events into application events for the web application, and
// ends the program with a log line when an ArchiveException escapes the handling of an event.
class ShellApplication : public QApplication
{
    Q_OBJECT

public:
    // Both argc and argv must outlive the object (QApplication keeps references to them).
    ShellApplication(int &argc, char **argv);
    ~ShellApplication() override;

    // Posts one file-open event for each argument that starts with "--open-uri" (letter case
    // counts), its file name being the argument without a leading "--open-uri=".
    void handleArguments(const QStringList &arguments);

    bool notify(QObject *receiver, QEvent *event) override;

    // The process's Qt message handler: one message at a time, from any thread, to the log file.
    static void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // The protocol names fixed when the program is built, separated by blanks.
    static QString urlProtocols();

signals:
    void applicationEvent(const QMLEvent &event);

private:
    void openLogFile();
    void registerUrlProtocols();

    // The file stays open until the process ends: messages logged after this object is gone are
    // dropped, but the object must not vanish under a writer.
    QScopedPointer<QFile, QScopedPointerDeleteLater> logFile;
};
