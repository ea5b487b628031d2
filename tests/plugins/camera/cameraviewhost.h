#pragma once

#include "app/cameramanager.h"
#include "app/singleton.h"

#include <QCamera>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QtTest>

#include <QZXing.h>
#include <QZXingFilter.h>

// Makes the program's real camera view (CameraView.qml from the source tree) whenever the camera
// manager asks for one, as the window does: a child of the window's content, filling it, kept for
// the rest of the run. With `Broken`, the view's QML cannot be loaded, as a damaged installation.
class CameraViewHost : public QObject
{
public:
    enum class Views { Real, Broken };

    explicit CameraViewHost(Views kind = Views::Real)
        : kind(kind)
    {
        qmlRegisterType<QZXing>("QZXing", 2, 3, "QZXing");
        qmlRegisterType<QZXingFilter>("QZXing", 2, 3, "QZXingFilter");
        // The program's own module file for the registered types, as the program finds it.
        engine.addImportPath(QStringLiteral(XNB_QML_DIR "/imports"));
        engine.rootContext()->setContextProperty(QStringLiteral("cameraManager"), manager());
        window.resize(800, 600);
        connect(manager(), &CameraManager::startInitialization, this, &CameraViewHost::makeView);
    }

    static CameraManager *manager() { return Singleton<CameraManager>::instance(); }

    QQuickItem *view() const { return views.isEmpty() ? nullptr : views.last().data(); }
    int viewCount() const { return views.size(); }

    // The view's barcode filter, with the settings the view gives it.
    QZXingFilter *filter() const { return view() ? view()->findChild<QZXingFilter *>() : nullptr; }

    // The texts of the view's text items.
    QStringList texts() const
    {
        QStringList found;
        const QList<QQuickItem *> items = view()->findChildren<QQuickItem *>();
        for (QQuickItem *item : items) {
            if (qstrcmp(item->metaObject()->className(), "QQuickText") == 0)
                found << item->property("text").toString();
        }
        return found;
    }

    // Clicks the back button of the tool bar.
    bool clickBack() const
    {
        const QList<QQuickItem *> items = view()->findChildren<QQuickItem *>();
        for (QQuickItem *item : items) {
            if (QByteArray(item->metaObject()->className()).startsWith("ToolButton"))
                return QMetaObject::invokeMethod(item, "clicked");
        }
        return false;
    }

    QQmlEngine engine;

private:
    void makeView()
    {
        QQmlComponent component(&engine);
        if (kind == Views::Real)
            component.loadUrl(QUrl::fromLocalFile(QStringLiteral(XNB_QML_DIR "/CameraView.qml")));
        else
            component.setData("import QtQuick 2.4\nItem { this is no QML }", QUrl(QStringLiteral("file:///CameraView.qml")));
        if (!component.isReady()) {
            qWarning().noquote() << "Camera view cannot be created:" << component.errorString();
            return;
        }
        auto *item = qobject_cast<QQuickItem *>(component.beginCreate(engine.rootContext()));
        QVERIFY(item);
        item->setParent(window.contentItem());
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        component.completeCreate();
        views << item;
    }

    Views kind;
    QQuickWindow window;
    QList<QPointer<QQuickItem>> views;
};
