// The camera plugin's operations in the dispatcher, and its seam.
#include "bridge/jsinterface.h"

#include "bridge/iresponse.h"
#include "camera/ccamera.h"

void JSInterface::createCamera(ArchiveAccessManager *)
{
    camera = QSharedPointer<CCamera>::create();
}

void JSInterface::releaseCamera()
{
    camera.reset();
}

void JSInterface::initializeCamera(const QString &uuid, const QVariantMap &)
{
    // Once the view is ready, its codes and back-button clicks are answered for the plugin's life
    // under this call's uuid. Only the first initialization succeeds, so this happens once.
    const Handler ready = [this, uuid](const ResponsePtr &response) {
        const auto forward = [this, uuid](QSharedPointer<IResponse> &event) { sendGeneric(uuid, event); };
        connect(camera.data(), &CCamera::barcodeScanned, camera.data(), forward, Qt::DirectConnection);
        connect(camera.data(), &CCamera::cameraClose, camera.data(), forward, Qt::DirectConnection);
        sendGeneric(uuid, response);
    };
    runHandled(camera->initialize(), ready, [this, uuid](const ResponsePtr &response) { sendGeneric(uuid, response); });
}

void JSInterface::startCamera(QString uuid)
{
    runAnswered(camera->start(), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::stopCamera(QString uuid)
{
    runAnswered(camera->stop(), uuid, AnswerResolved | AnswerRejected);
}

void JSInterface::setCameraText(QString uuid, QString text)
{
    runAnswered(camera->setText(text), uuid, AnswerResolved);
}
