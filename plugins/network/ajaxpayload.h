#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>

#include <memory>

// One HTTP request of the web application, built by the dispatcher on its stack for one call; the
// plugin copies what it keeps.
class AjaxPayload : public QObject
{
    Q_OBJECT
public:
    enum Method { GET = 0, POST = 1, HEAD = 2, PUT = 3, PATCH = 4, DELETE = 5, OPTIONS = 6 };
    Q_ENUM(Method)

    AjaxPayload();
    ~AjaxPayload() override;

    // The value of an exact, case-sensitive key text; -1 for any other text.
    static Method methodOf(const QString &text);
    // The key text of a method, or "GET" for a value that names none.
    static QByteArray verbOf(int method);

    // Sets one raw header per entry, in key order; then "application/json" as the content type when
    // none was given, for every method.
    void setHeaders(const QVariantMap &headers);

    Method method = GET;
    QByteArray body;
    std::shared_ptr<QNetworkRequest> request = std::make_shared<QNetworkRequest>();
};
