#pragma once

#include "bridge/qmlevent.h"

#include <QApplication>
#include <QFile>
#include <QScopedPointer>
#include <QSize>
#include <QStringList>
#include <QVariant>

class QWindow;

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

    // The process's Qt message handler: one message at a time, from any thread, to the log file,
    // or to standard error when the log file could not be opened. Critical and fatal lines (not the
    // page's console) also go to standard error, with the log file's path. A line longer than
    // `maxLogLineBytes` is cut and marked; known messages of Qt's web channel lose the page value
    // they quote.
    static void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static constexpr int maxLogLineBytes = 4096;

    // Shows, raises, flashes and activates `window` (nothing when it is null): how the program
    // brings its window to the front, for a later start and for a file-open event alike.
    static void bringToFront(QWindow *window);

    // The window's size from the settings' texts: a value that is no positive number gives the
    // default (1024 by 768), and the result never exceeds what the primary screen can show, since
    // a window the X server cannot make ends the program and a huge one costs its memory.
    Q_INVOKABLE static QSize stageSize(const QVariant &width, const QVariant &height);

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
