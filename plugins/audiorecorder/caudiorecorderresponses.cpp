/*
 * Builds the answers of the audio recorder plugin. Each constructor takes its JavaScript callback
 * name from a JSInvoke value through enumToString, marks the answer Resolved or Rejected, and
 * fills `data` under key texts of Constants::Other. The recorder plugin creates these objects and
 * hands them to its tasks, and nothing here keeps any state beyond the fields each constructor
 * sets.
 */
#include "audiorecorder/caudiorecorderresponses.h"

#include "app/constants.h"

namespace {

using Constants::enumToString;
using JSInvoke = Constants::JSInvoke;
using Other = Constants::Other;

} // namespace

CAudioRecorderInitializeDoneResponse::CAudioRecorderInitializeDoneResponse()
{
    functionName = enumToString(JSInvoke::initializePluginDone);
    responseKind = Resolved;
}

CAudioRecorderInitializeErrorResponse::CAudioRecorderInitializeErrorResponse()
{
    functionName = enumToString(JSInvoke::initializePluginFail);
    responseKind = Rejected;
    // The code is the only field here: this rejection carries no errorString, unlike the record
    // error.
    data.insert(enumToString(Other::code), 608);
}

CAudioRecorderFinalizeDoneResponse::CAudioRecorderFinalizeDoneResponse()
{
    functionName = enumToString(JSInvoke::finalizeDone);
    responseKind = Resolved;
}

CAudioRecorderRecordStartedResponse::CAudioRecorderRecordStartedResponse(const QUrl &outputLocation)
{
    functionName = enumToString(JSInvoke::recordAudioStarted);
    responseKind = Resolved;
    // The started and done answers of a recording both carry the location that outputLocationFor
    // chose, so the page can tie a recording's end to its start.
    data.insert(enumToString(Other::outputLocation), outputLocation);
}

CAudioRecorderRecordDoneResponse::CAudioRecorderRecordDoneResponse(const QUrl &outputLocation)
{
    functionName = enumToString(JSInvoke::recordAudioDone);
    responseKind = Resolved;
    data.insert(enumToString(Other::outputLocation), outputLocation);
}

CAudioRecorderRecordErrorResponse::CAudioRecorderRecordErrorResponse(int code, const QString &errorString,
                                                                     const QUrl &outputLocation)
{
    functionName = enumToString(JSInvoke::recordAudioError);
    responseKind = Rejected;
    // This is the only rejection that carries fields: it has the numeric QMediaRecorder::Error,
    // the recorder's text and the location. The location is there even when nothing was written,
    // for instance when the path names a FIFO.
    data.insert(enumToString(Other::code), code);
    data.insert(enumToString(Other::errorString), errorString);
    data.insert(enumToString(Other::outputLocation), outputLocation);
}

CAudioRecorderStatusChangedResponse::CAudioRecorderStatusChangedResponse(const QString &property,
                                                                         const QVariant &value)
{
    functionName = enumToString(JSInvoke::audioRecordStatusChanged);
    responseKind = Resolved;
    // The key is the caller's property text as given, not a Constants::Other key, and the map has
    // this one entry only. A status change and a settings change differ only by their callback
    // name.
    data.insert(property, value);
}

CAudioRecorderSettingsChangedResponse::CAudioRecorderSettingsChangedResponse(const QString &property,
                                                                             const QVariant &value)
{
    functionName = enumToString(JSInvoke::audioRecordSettingsChanged);
    responseKind = Resolved;
    data.insert(property, value);
}

CAudioRecorderSettingsDoneResponse::CAudioRecorderSettingsDoneResponse(const QVariantMap &settings)
{
    functionName = enumToString(JSInvoke::audioRecordSettingsDone);
    responseKind = Resolved;
    // The whole map is replaced, so the answer holds exactly the keys that the caller read, with
    // nothing added here.
    data = settings;
}

CAudioRecorderStatusDoneResponse::CAudioRecorderStatusDoneResponse(qint64 duration, int state, int status,
                                                                   double volume, bool isMuted,
                                                                   const QUrl &outputLocation)
{
    functionName = enumToString(JSInvoke::audioRecordStatusDone);
    responseKind = Resolved;
    // The field set is fixed at six; state and status arrive as plain ints, so the page gets the
    // enums' numbers, not their names.
    data.insert(enumToString(Other::duration), duration);
    data.insert(enumToString(Other::state), state);
    data.insert(enumToString(Other::status), status);
    data.insert(enumToString(Other::volume), volume);
    data.insert(enumToString(Other::isMuted), isMuted);
    data.insert(enumToString(Other::outputLocation), outputLocation);
}

CAudioRecorderSetSettingsDoneResponse::CAudioRecorderSetSettingsDoneResponse()
{
    functionName = enumToString(JSInvoke::setAudioRecordSettingsDone);
    responseKind = Resolved;
}

CAudioRecorderSetSettingsErrorResponse::CAudioRecorderSetSettingsErrorResponse()
{
    functionName = enumToString(JSInvoke::setAudioRecordSettingsError);
    // Neither set error carries a code or a text: the page learns only that the change was
    // refused.
    responseKind = Rejected;
}

CAudioRecorderSetStatusDoneResponse::CAudioRecorderSetStatusDoneResponse(const QUrl &outputLocation)
{
    functionName = enumToString(JSInvoke::setAudioRecordStatusDone);
    responseKind = Resolved;
    // Of the two set answers, only the status done answer carries a field, the output location.
    data.insert(enumToString(Other::outputLocation), outputLocation);
}

CAudioRecorderSetStatusErrorResponse::CAudioRecorderSetStatusErrorResponse()
{
    functionName = enumToString(JSInvoke::setAudioRecordStatusError);
    responseKind = Rejected;
}

CAudioRecorderUnavailableResponse::CAudioRecorderUnavailableResponse(const QString &functionName, int code,
                                                                     const QString &errorString)
{
    // The `this->` is needed because the parameter shadows the inherited member of the same name.
    this->functionName = functionName;
    // It is marked Resolved although it carries an error code. The reading operation is answered
    // normally under its usual callback name, with code and errorString in place of its fields.
    responseKind = Resolved;
    data.insert(enumToString(Other::code), code);
    data.insert(enumToString(Other::errorString), errorString);
}
