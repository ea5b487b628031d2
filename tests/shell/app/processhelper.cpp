// The program's process layer on its own, for tests and benchmarks that need real processes:
// ShellApplication and QSingleInstance wired as the program wires them. The master reports on
// standard output, one line each:
//   master <pid>                         this process became the master
//   message <JSON array of arguments>    a later process handed over its arguments
//   event <URL>                          an application event (file-open) was emitted
// and quits when a line "quit" arrives on standard input. Environment:
//   XNB_HELPER_START_RESULT  the start function's result (default 0)
//   XNB_HELPER_THROW         let the handling of an event throw an ArchiveException after start
//   XNB_HELPER_AUTO_RECOVERY take over as master when the master does not answer
//   XNB_HELPER_SPARE_FILES   once master, allow only this many descriptors above those open
//   XNB_HELPER_LOG           a text the master logs (info, default category) once started
#include "app/qsingleinstance.h"
#include "app/shellapplication.h"
#include "bridge/exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <QDir>
#include <QSet>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void report(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Fails the handling of its own events the way content access fails.
class ThrowingReceiver : public QObject
{
public:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            throw ArchiveException(-101, QStringLiteral("File 'missing.mp4' cannot be read"));
        return QObject::event(event);
    }
};

// Lowers the descriptor limit so that a test can run the master out of descriptors cheaply: only
// `spare` more descriptors can be opened (new ones take the lowest free numbers; descriptors
// inherited with high numbers stay usable).
void limitDescriptors(int spare)
{
    QSet<int> used;
    const QStringList open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    for (const QString &name : open)
        used.insert(name.toInt());
    int limit = 0;
    for (int free = 0; free < spare; ++limit) {
        if (!used.contains(limit))
            ++free;
    }
    const rlimit value{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (::setrlimit(RLIMIT_NOFILE, &value) != 0)
        std::perror("setrlimit");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrevin"));
    ShellApplication app(argc, argv);

    QSingleInstance instance;
    instance.setAutoRecovery(qEnvironmentVariableIsSet("XNB_HELPER_AUTO_RECOVERY"));
    ThrowingReceiver thrower;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(false);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char line[64] = {};
        const ssize_t size = ::read(STDIN_FILENO, line, sizeof(line) - 1);
        if (size <= 0 || QByteArray(line).startsWith("quit")) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });

    instance.setStartFunction([&] {
        report(QStringLiteral("master %1").arg(QCoreApplication::applicationPid()));
        app.handleArguments(QCoreApplication::arguments());
        input.setEnabled(true);
        if (qEnvironmentVariableIsSet("XNB_HELPER_LOG"))
            qInfo("%s", qUtf8Printable(qEnvironmentVariable("XNB_HELPER_LOG")));
        if (qEnvironmentVariableIsSet("XNB_HELPER_SPARE_FILES"))
            limitDescriptors(qEnvironmentVariableIntValue("XNB_HELPER_SPARE_FILES"));
        if (qEnvironmentVariableIsSet("XNB_HELPER_THROW"))
            QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        return qEnvironmentVariableIntValue("XNB_HELPER_START_RESULT");
    });
    QObject::connect(&instance, &QSingleInstance::instanceMessage, &instance, [&app](const QStringList &arguments) {
        report(QStringLiteral("message ")
               + QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact)));
        app.handleArguments(arguments);
    });
    QObject::connect(&app, &ShellApplication::applicationEvent, &app, [](const QMLEvent &event) {
        report(QStringLiteral("event ") + event.toVariantMap().value(QStringLiteral("url")).toUrl().toString());
    });

    return instance.singleExec(true);
}
