// The application plugin's operations in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "app/constants.h"
#include "application/capplication.h"
#include "bridge/iresponse.h"

using Constants::enumToString;

namespace {

using Other = Constants::Other;
using JSInvoke = Constants::JSInvoke;

} // namespace

void JSInterface::createApplication(ArchiveAccessManager *)
{
    application = QSharedPointer<CApplication>::create();
    connect(this, &JSInterface::applicationEvent, application.data(), &CApplication::applicationEvent);
    connect(application.data(), &CApplication::invokeJSCall, this, &JSInterface::onInvokeJSCall);
}

void JSInterface::releaseApplication()
{
    application.reset();
}

void JSInterface::initializeApplication(const QString &uuid, const QVariantMap &)
{
    // The plugin's own handler runs first and sends the held-back application events; this
    // answer follows them. The application plugin never rejects its initialization.
    runHandled(application->initialize(), [this, uuid](const ResponsePtr &response) {
        QVariantMap map = response->toVariantMap();
        const QVariantMap versions = versionFields();
        for (auto it = versions.cbegin(); it != versions.cend(); ++it)
            map.insert(it.key(), it.value());
        map.insert(enumToString(Other::uuid), uuid);
        send(enumToString(JSInvoke::initializePluginDone), map);
    });
}

void JSInterface::applicationInfo(QString uuid)
{
    runAnswered(application->info(), uuid, AnswerResolved);
}

void JSInterface::applicationStateChanged(int code)
{
    runHandled(application->stateChanged(code),
               [this](const ResponsePtr &response) { sendWithoutUuid(response); });
}

void JSInterface::setApplicationState(QString uuid, QString state)
{
    Q_UNUSED(state) // the application state belongs to the system; the page cannot change it
    runHandled(application->setState(), [this, uuid](const ResponsePtr &response) {
        QVariantMap map = response->toVariantMap();
        map.insert(enumToString(Other::uuid), uuid);
        map.insert(enumToString(Other::result), false);
        send(response->functionName, map);
    });
}

void JSInterface::getApplicationState(QString uuid)
{
    runAnswered(application->getState(), uuid, AnswerResolved);
}
