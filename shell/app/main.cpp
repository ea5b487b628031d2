#include "app/memoryuse.h"
#include "app/processend.h"
#include "app/qsingleinstance.h"
#include "app/shellapplication.h"
#include "app/startup.h"
#include "web/urlschemes.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QScopeGuard>
#include <QWindow>
#include <QtWebEngine>

#ifndef XNB_ORGANIZATION_DOMAIN
#define XNB_ORGANIZATION_DOMAIN "ostrevin.example"
#endif

int main(int argc, char *argv[])
{
    MemoryUse::keepFreedMemoryBounded();

    // The names form the standard locations and the single-instance id: set before any manager.
    QCoreApplication::setApplicationName(QStringLiteral("Corvane XNB"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrevin"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(XNB_ORGANIZATION_DOMAIN));

    // The web engine shares its OpenGL context and learns the shell's schemes before the
    // application object exists.
    QtWebEngine::initialize();
    registerUrlSchemes();

    Startup::Arguments arguments = Startup::buildArguments(argc, argv, Startup::extraSwitches());
    // The application object reads the array for as long as it lives (its arguments() does, also
    // during its destruction): the array goes only after that object.
    const auto argumentsRelease = qScopeGuard([&arguments] { Startup::releaseArguments(arguments); });
    ShellApplication application(arguments.count, arguments.values);
    ProcessEnd::install();

    QQmlApplicationEngine *engine = nullptr;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&engine] {
        delete engine;
        engine = nullptr;
    });

    QSingleInstance guard;
    bool firstInstance = false;
    guard.setStartFunction([&application, &engine, &guard, &firstInstance]() -> int {
        firstInstance = true;
        if (const int code = Startup::checkSandbox())
            return code;
        Startup::reportSettingsProblems();
        if (const int code = Startup::checkArchive())
            return code;
        // Here, not earlier: a later start only hands over its arguments, and a start that ends at
        // the archive check has no use for the engine.
        Startup::prepareNetworkState();
        Startup::startWebEngine();
        engine = new QQmlApplicationEngine();
        Startup::setupQmlEngine(&application, engine);
        if (const int code = Startup::checkWindow(engine)) {
            delete engine;
            engine = nullptr;
            return code;
        }
        application.handleArguments(QCoreApplication::arguments());

        const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
        const QPointer<QWindow> window = windows.isEmpty() ? nullptr : windows.first();
        guard.setActivateFunction([window] { ShellApplication::bringToFront(window); });
        return 0;
    });
    QObject::connect(&guard, &QSingleInstance::instanceMessage, &guard,
                     [&application](const QStringList &received) { application.handleArguments(received); },
                     Qt::DirectConnection);

    const int exitCode = guard.singleExec(true);
    if (!firstInstance && exitCode != 0)
        Startup::reportHandOverFailure(exitCode);
    ProcessEnd::settle(exitCode);
    return exitCode;
}
