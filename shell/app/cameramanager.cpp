#include "app/cameramanager.h"

#include <QCamera>
#include <QVariant>

CameraManager::CameraManager() = default;

QCamera *CameraManager::camera() const
{
    return m_camera.data();
}

QString CameraManager::text() const
{
    return m_text;
}

void CameraManager::setText(const QString &text)
{
    m_text = text;
    emit textChanged(m_text);
}

void CameraManager::initialize(QObject *qmlCamera, QObject *qzxingFilter)
{
    QObject *mediaObject = qmlCamera ? qmlCamera->property("mediaObject").value<QObject *>() : nullptr;
    m_camera = qobject_cast<QCamera *>(mediaObject);

    // By signature and with the automatic type: the decoder reports from its worker thread, and the
    // code must reach our listeners on the main thread.
    if (qzxingFilter)
        connect(qzxingFilter, SIGNAL(tagFound(QString)), this, SIGNAL(barcodeScanned(QString)));
}
