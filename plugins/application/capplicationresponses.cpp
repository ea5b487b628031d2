/*
 * Builds the application plugin's answers. Each constructor names its callback in functionName and
 * fills data under the keys from Constants::Other. The exception is the event wrapper, which hands
 * over the event's own property map.
 */
#include "application/capplicationresponses.h"

#include "app/constants.h"

#include <QCoreApplication>
#include <QGuiApplication>

using Constants::enumToString;
using Other = Constants::Other;

CApplicationInfo CApplicationInfo::current()
{
    // The values are read on the calling thread, and each call reads them afresh.
    return {QCoreApplication::applicationDirPath(), QCoreApplication::applicationFilePath(),
            QCoreApplication::applicationName(), QGuiApplication::applicationDisplayName()};
}

CApplicationInfoResponse::CApplicationInfoResponse(const QString &callbackName, const CApplicationInfo &info)
{
    functionName = callbackName;
    data.insert(enumToString(Other::dir_path), info.dirPath);
    data.insert(enumToString(Other::file_path), info.filePath);
    data.insert(enumToString(Other::name), info.name);
    data.insert(enumToString(Other::display_name), info.displayName);
}

// No state_code key is inserted, so the page receives empty data.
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

// The event's map is returned unchanged and nothing is added to it.
QVariantMap CApplicationEvent::toVariantMap() const
{
    return event.toVariantMap();
}
