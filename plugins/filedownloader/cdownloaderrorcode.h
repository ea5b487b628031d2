#pragma once

#include <QObject>

// The codes a download ends with, sent to the web application as "code" of "fileDownloadError".
// A QObject only for its meta-enum: the values travel through queued connections.
class CDownloadErrorCode : public QObject
{
    Q_OBJECT
public:
    enum Value {
        NoError = 0,
        ErrorSavingFile = 602,
        ErrorResource = 603,
        ErrorHostNotFound = 604,
        ErrorUnknownServer = 605,
        ErrorTimeout = 606,
        ErrorOperationCancelled = 607,
        ErrorUnknown = 999,
    };
    Q_ENUM(Value)
};

Q_DECLARE_METATYPE(CDownloadErrorCode::Value)
