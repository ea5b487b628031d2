/*
 * Maps method texts to the Method enum and back through Qt's meta-enum, and copies a header map
 * onto the shared request.
 */
#include "network/ajaxpayload.h"

#include <QMetaEnum>

AjaxPayload::AjaxPayload() = default;

AjaxPayload::~AjaxPayload() = default;

AjaxPayload::Method AjaxPayload::methodOf(const QString &text)
{
    // Key by key: QMetaEnum::keyToValue would also take "AjaxPayload::POST".
    const QMetaEnum methods = QMetaEnum::fromType<Method>();
    const QByteArray key = text.toUtf8();
    for (int i = 0; i < methods.keyCount(); ++i) {
        if (key == methods.key(i))
            return static_cast<Method>(methods.value(i));
    }
    // -1 matches no key, so verbOf(-1) later falls back to "GET".
    return static_cast<Method>(-1);
}

QByteArray AjaxPayload::verbOf(int method)
{
    const char *key = QMetaEnum::fromType<Method>().valueToKey(method);
    // valueToKey gives null for a value with no key, which selects the fallback.
    return key ? QByteArray(key) : QByteArrayLiteral("GET");
}

void AjaxPayload::setHeaders(const QVariantMap &headers)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request->setRawHeader(it.key().toUtf8(), it.value().toByteArray());
    // Checked only after the loop, so a content type the page gave is kept.
    if (!request->header(QNetworkRequest::ContentTypeHeader).isValid())
        request->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
}
