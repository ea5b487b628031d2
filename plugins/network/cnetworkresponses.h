#pragma once

#include "bridge/iresponse.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>

// "networkStatusChange" {"status": 0 online, 1 offline}.
class CNetworkOnlineResponse : public IResponse
{
public:
    explicit CNetworkOnlineResponse(bool isOnline);

    bool isOnline;
};

// A successful HTTP answer: {"code": status, "headers": names lower-cased, "response": body}.
// The dispatcher sends it under its own name, so the callback name stays empty.
class CNetworkAjaxResponse : public IResponse
{
public:
    CNetworkAjaxResponse(int status, const QByteArray &body, const QList<QNetworkReply::RawHeaderPair> &headers);

    QVariantMap toVariantMap() const override;

    int status;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
};

// A failed request: {"code": code, "message": message}; always a rejection. The dispatcher sends it
// under its own name, so the callback name stays empty.
class CErrorResponse : public IResponse
{
public:
    CErrorResponse(int code, const QString &message);

    QVariantMap toVariantMap() const override;

    int code;
    QString message;
};
