#pragma once

#include "bridge/iresponse.h"
#include "bridge/qmlevent.h"

#include <QString>
#include <QVariantMap>

// The responses of the application plugin.

// What the program is: its folder, file, name and display name. Read on the main thread:
// QGuiApplication's names and state belong to it, and the pool work only builds the response.
struct CApplicationInfo
{
    QString dirPath;
    QString filePath;
    QString name;
    QString displayName;

    static CApplicationInfo current();
};

class CApplicationInfoResponse : public IResponse
{
public:
    CApplicationInfoResponse(const QString &callbackName, const CApplicationInfo &info);
};

// An application state code (Qt::ApplicationState's numbering), or no data at all.
class CApplicationStateResponse : public IResponse
{
public:
    explicit CApplicationStateResponse(const QString &callbackName);
    CApplicationStateResponse(const QString &callbackName, int stateCode);
};

// The empty resolution of the plugin's initialization.
class CApplicationResolvedResponse : public IResponse
{
public:
    CApplicationResolvedResponse() = default;
};

// An application event as the web application receives it: the event's property map.
class CApplicationEvent : public IResponse
{
public:
    explicit CApplicationEvent(const QMLEvent &event);
    QVariantMap toVariantMap() const override;

private:
    QMLEvent event;
};
