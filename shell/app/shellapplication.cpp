#include "app/shellapplication.h"

#include "app/constants.h"
#include "app/pathsmanager.h"
#include "bridge/exceptions.h"
#include "platform/regularfile.h"
#include "platform/urlprotocolregistrar.h"
#include "web/archivefailure.h"

#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QRegExp>
#include <QScreen>
#include <QWindow>

#include <climits>
#include <cmath>
#include <cstdio>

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
QByteArray activeLogPath; // as the file system names it, for the lines echoed to standard error
bool logToStandardError = false;

// Where a critical or fatal line also goes: such a line ends the start (or worse), and a person who
// started the program from a terminal looks there first. The page's own console ("js") stays in
// the log.
bool echoedToStandardError(QtMsgType type, const QMessageLogContext &context)
{
    return (type == QtCriticalMsg || type == QtFatalMsg) && qstrcmp(context.category, "js") != 0;
}

// Messages of Qt's web channel that quote a value the page sent (a password, a whole document):
// the value is left out and what the message says around it kept. `tail` starts the part after
// the value; without one, only the prefix stays.
struct PageValueMessage
{
    QLatin1String prefix;
    QLatin1String tail;
};
const PageValueMessage pageValueMessages[] = {
    {QLatin1String("Could not convert argument "), QLatin1String(" to target type ")},
    {QLatin1String("Could not write value "), QLatin1String(" to property ")},
    {QLatin1String("Cannot not convert non-array argument"), QLatin1String()},
    {QLatin1String("Cannot not convert non-object argument"), QLatin1String()},
    {QLatin1String("Unknown object encountered"), QLatin1String()},
};

QString withoutPageValues(const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "default") != 0)
        return message;
    for (const PageValueMessage &known : pageValueMessages) {
        if (!message.startsWith(known.prefix))
            continue;
        const int tail = known.tail.isEmpty() ? -1 : message.lastIndexOf(known.tail);
        QString result = QString(known.prefix).trimmed() + QStringLiteral(" [page value not logged]");
        if (tail >= known.prefix.size())
            result += message.mid(tail);
        return result;
    }
    return message;
}

// Cuts a formatted line to `ShellApplication::maxLogLineBytes`, between two UTF-8 characters,
// and says so at its end.
QByteArray capped(const QByteArray &line)
{
    if (line.size() <= ShellApplication::maxLogLineBytes)
        return line;
    int cut = ShellApplication::maxLogLineBytes - 64;
    while (cut > 0 && (static_cast<uchar>(line.at(cut)) & 0xC0) == 0x80)
        --cut;
    return line.left(cut) + " [line cut, " + QByteArray::number(line.size()) + " bytes in all]\r\n";
}

int stageDimension(const QVariant &value, int fallback)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number < 1)
        return fallback;
    return number >= INT_MAX ? INT_MAX : static_cast<int>(number);
}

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
        activeLogPath = activeLogFile ? QFile::encodeName(QFileInfo(Singleton<PathsManager>::instance()->get(
                                            Constants::enumToString(Constants::PathManager::logsPath), QString()))
                                                              .absoluteFilePath())
                                      : QByteArray();
        logToStandardError = !activeLogFile;
    }
    qInstallMessageHandler(&ShellApplication::logMessageHandler);
    registerUrlProtocols();
}

ShellApplication::~ShellApplication()
{
    QMutexLocker locker(&logMutex());
    activeLogFile = nullptr;
    logToStandardError = false;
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

    // Only a regular file, never through a link put in its place (the lines would land in the
    // link's target) and never a FIFO (opening one waits for a reader); created for the user alone,
    // since page data can reach the log.
    logFile.reset(new QFile);
    QString reason;
    if (!RegularFile::open(*logFile, info.absoluteFilePath(),
                           QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered,
                           RegularFile::Links::Refuse, &reason)) {
        qCritical("Log file cannot be opened at '%s'", info.absoluteFilePath().toUtf8().constData());
        qCritical("Reason: %s; the log goes to standard error", reason.toUtf8().constData());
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
    if (QCoreApplication::instance() && (activeLogFile || logToStandardError)) {
        const QByteArray line = capped(qFormatLogMessage(type, context, withoutPageValues(context, message)).toUtf8());
        if (activeLogFile) {
            activeLogFile->write(line);
            if (echoedToStandardError(type, context)) {
                const QByteArray echo = line.left(line.size() - (line.endsWith("\r\n") ? 2 : 0)) + " (log: "
                    + activeLogPath + ")\n";
                std::fwrite(echo.constData(), 1, static_cast<size_t>(echo.size()), stderr);
                std::fflush(stderr);
            }
        } else {
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
            std::fflush(stderr);
        }
    }
    writing = false;
}

void ShellApplication::bringToFront(QWindow *window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->alert(0);
    window->requestActivate();
}

QSize ShellApplication::stageSize(const QVariant &width, const QVariant &height)
{
    const QSize wanted(stageDimension(width, 1024), stageDimension(height, 768));
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || screen->availableGeometry().isEmpty())
        return wanted;
    return wanted.boundedTo(screen->availableGeometry().size());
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
                bringToFront(windows.isEmpty() ? nullptr : windows.first());
                return true;
            }
        }
        return QApplication::notify(receiver, event);
    } catch (const ArchiveException &exception) {
        qFatal("%s", qUtf8Printable(ArchiveFailure::report(exception.code, exception.message)));
    }
    return false;
}
