#pragma once

#include "app/singleton.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QCamera;

// The one meeting point of the QML camera view, its barcode decoder and the camera plugin: the
// plugin asks here for a view, learns the view's camera, hears the decoded codes and the view's
// back button, and sets the text of the view's tool bar. Lives on the main thread.
class CameraManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    CameraManager();

    // The camera of the newest view; null before a view exists and once that camera is gone.
    // Not owned.
    QCamera *camera() const;

    QString text() const;
    // Emits textChanged also for an unchanged text, so the view always shows the latest call.
    void setText(const QString &text);

signals:
    void barcodeScanned(const QString &tag);
    void cameraClose();
    void textChanged(const QString &text);
    void startInitialization();
    void initializationDone();

public slots:
    // Called by the camera view once complete: takes the camera behind the QML camera element and
    // forwards each code the decoder finds. Every call adds one more forwarding connection.
    void initialize(QObject *qmlCamera, QObject *qzxingFilter);

private:
    QPointer<QCamera> m_camera;
    QString m_text;
};

// Goes first at exit: the camera view's manager leans on nothing that outlives it.
template<>
constexpr int singletonExitRank<CameraManager> = 0;
