#pragma once

#include "bridge/iresponse.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

// The answers of the audio recorder plugin. Each names its JavaScript callback and fills its
// fields (key texts of Constants::Other); none adds behaviour to IResponse.

class CAudioRecorderInitializeDoneResponse : public IResponse
{
public:
    CAudioRecorderInitializeDoneResponse();
};

// "code" 608: the recorder exists already.
class CAudioRecorderInitializeErrorResponse : public IResponse
{
public:
    CAudioRecorderInitializeErrorResponse();
};

class CAudioRecorderFinalizeDoneResponse : public IResponse
{
public:
    CAudioRecorderFinalizeDoneResponse();
};

class CAudioRecorderRecordStartedResponse : public IResponse
{
public:
    explicit CAudioRecorderRecordStartedResponse(const QUrl &outputLocation);
};

class CAudioRecorderRecordDoneResponse : public IResponse
{
public:
    explicit CAudioRecorderRecordDoneResponse(const QUrl &outputLocation);
};

// "code" is a QMediaRecorder::Error value.
class CAudioRecorderRecordErrorResponse : public IResponse
{
public:
    CAudioRecorderRecordErrorResponse(int code, const QString &errorString, const QUrl &outputLocation);
};

// One changed property of the recorder's status, by key text.
class CAudioRecorderStatusChangedResponse : public IResponse
{
public:
    CAudioRecorderStatusChangedResponse(const QString &property, const QVariant &value);
};

// One changed property of the recorder's settings, by key text.
class CAudioRecorderSettingsChangedResponse : public IResponse
{
public:
    CAudioRecorderSettingsChangedResponse(const QString &property, const QVariant &value);
};

class CAudioRecorderSettingsDoneResponse : public IResponse
{
public:
    explicit CAudioRecorderSettingsDoneResponse(const QVariantMap &settings);
};

class CAudioRecorderStatusDoneResponse : public IResponse
{
public:
    CAudioRecorderStatusDoneResponse(qint64 duration, int state, int status, double volume, bool isMuted,
                                     const QUrl &outputLocation);
};

class CAudioRecorderSetSettingsDoneResponse : public IResponse
{
public:
    CAudioRecorderSetSettingsDoneResponse();
};

class CAudioRecorderSetSettingsErrorResponse : public IResponse
{
public:
    CAudioRecorderSetSettingsErrorResponse();
};

class CAudioRecorderSetStatusDoneResponse : public IResponse
{
public:
    explicit CAudioRecorderSetStatusDoneResponse(const QUrl &outputLocation);
};

class CAudioRecorderSetStatusErrorResponse : public IResponse
{
public:
    CAudioRecorderSetStatusErrorResponse();
};

// The answer of a reading operation ("audioRecordSettingsDone", "audioRecordStatusDone") while
// there is no recorder: none of the operation's fields, only "code" (QMediaRecorder::ResourceError)
// and "errorString", so that the page is answered without being told values nobody read.
class CAudioRecorderUnavailableResponse : public IResponse
{
public:
    CAudioRecorderUnavailableResponse(const QString &functionName, int code, const QString &errorString);
};
