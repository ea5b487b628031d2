#include "application/capplicationresponses.h"

#include "app/constants.h"

#include <QCoreApplication>
#include <QGuiApplication>

using Constants::enumToString;
using Other = Constants::Other;

CApplicationInfoResponse::CApplicationInfoResponse(const QString &callbackName)
{
    functionName = callbackName;
    data.insert(enumToString(Other::dir_path), QCoreApplication::applicationDirPath());
    data.insert(enumToString(Other::file_path), QCoreApplication::applicationFilePath());
    data.insert(enumToString(Other::name), QCoreApplication::applicationName());
    data.insert(enumToString(Other::display_name), QGuiApplication::applicationDisplayName());
}

CApplicationStateResponse::CApplicationStateResponse(const QString &callbackName)
{
    functionName = callbackName;
}

CApplicationStateResponse::CApplicationStateResponse(const QString &callbackName, int stateCode)
{
    functionName = callbackName;
    data.insert(enumToString(Other::state_code), stateCode);
}

CApplicationEvent::CApplicationEvent(const QMLEvent &event)
    : event(event)
{
}

QVariantMap CApplicationEvent::toVariantMap() const
{
    return event.toVariantMap();
}
