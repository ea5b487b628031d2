#include "app/shellapplication.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "bridge/exceptions.h"
#include "platform/urlprotocolregistrar.h"
#include "web/archivefailure.h"

#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QRegExp>
#include <QWindow>

#ifndef XNB_URL_PROTOCOLS
#define XNB_URL_PROTOCOLS ""
#endif

namespace {

const char *const messagePattern = "[%{type}] %{category}: %{message}\r\n";

// Guards the log file of the living application object against every writer thread and against
// the object going away.
QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

QFile *activeLogFile = nullptr;

} // namespace

ShellApplication::ShellApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    QMLEvent::registerMetaType();
    openLogFile();
    qSetMessagePattern(QString::fromLatin1(messagePattern));
    {
        QMutexLocker locker(&logMutex());
        activeLogFile = logFile.data();
    }
    qInstallMessageHandler(&ShellApplication::logMessageHandler);
    registerUrlProtocols();
}

ShellApplication::~ShellApplication()
{
    QMutexLocker locker(&logMutex());
    activeLogFile = nullptr;
    logFile.reset();
}

QString ShellApplication::urlProtocols()
{
    return QStringLiteral(XNB_URL_PROTOCOLS);
}

void ShellApplication::openLogFile()
{
    const QString path = Singleton<PathsManager>::instance()->get(
        Constants::enumToString(Constants::PathManager::logsPath), QString());
    const QFileInfo info(path);

    if (!QDir(info.absolutePath()).mkpath(QStringLiteral(".")))
        qCritical("Application logs path can not be created");

    logFile.reset(new QFile(info.absoluteFilePath()));
    if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        qCritical("Log file cannot be opened at '%s'", info.absoluteFilePath().toUtf8().constData());
        logFile.reset();
    }
}

void ShellApplication::logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message raised while this thread writes one (the file reporting trouble) would wait for
    // the lock it holds itself.
    static thread_local bool writing = false;
    if (writing)
        return;
    writing = true;
    QMutexLocker locker(&logMutex());
    if (activeLogFile && QCoreApplication::instance())
        activeLogFile->write(qFormatLogMessage(type, context, message).toUtf8());
    writing = false;
}

void ShellApplication::registerUrlProtocols()
{
    const UrlProtocolRegistrar registrar(applicationName(), QDir::toNativeSeparators(applicationFilePath()));
    registrar.registerProtocols(UrlProtocolRegistrar::protocolNames(urlProtocols()));
}

void ShellApplication::handleArguments(const QStringList &arguments)
{
    const QRegExp prefix(QStringLiteral("^--open-uri="), Qt::CaseSensitive);
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1String("--open-uri"), Qt::CaseSensitive))
            continue;
        QString file = argument;
        file.remove(prefix);
        QCoreApplication::postEvent(this, new QFileOpenEvent(file), Qt::NormalEventPriority);
    }
}

bool ShellApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        if (event->type() == QEvent::FileOpen) {
            const QUrl url = static_cast<QFileOpenEvent *>(event)->url();
            if (!url.isEmpty()) {
                emit applicationEvent(QMLEvent(new QMLFileOpenEvent(url)));
                const QWindowList windows = QGuiApplication::topLevelWindows();
                if (!windows.isEmpty()) {
                    QWindow *window = windows.first();
                    window->show();
                    window->raise();
                    window->alert(0);
                    window->requestActivate();
                }
                return true;
            }
        }
        return QApplication::notify(receiver, event);
    } catch (const ArchiveException &exception) {
        qFatal("%s", qUtf8Printable(ArchiveFailure::report(exception.code, exception.message)));
    }
    return false;
}
