#pragma once

#include "app/qsingleinstance.h"

#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(logQSingleInstance)

// Socket errors reach the guard through queued connections.
Q_DECLARE_METATYPE(QLocalSocket::LocalSocketError)

// State and socket work of QSingleInstance, on the master's and on a later process's side.
class QSingleInstancePrivate : public QObject
{
    Q_OBJECT

public:
    // Largest payload a later process may announce. A command line never comes near it; anything
    // above it is a broken or hostile client, whose announced size must not decide what we allocate.
    static constexpr qint32 MaxPayloadSize = 1024 * 1024;
    static constexpr int ClientTimeout = 5000;      // ms a later process waits for the master
    static constexpr int DisconnectDelay = 5000;    // ms the master keeps a connection after "ACK"

    explicit QSingleInstancePrivate(QSingleInstance *owner);
    ~QSingleInstancePrivate() override;

    void setId(const QString &newId);
    static QString defaultId(bool global);
    // The 4-byte little-endian length followed by the UTF-8 payload.
    static QByteArray encodeArguments(const QStringList &arguments);

    QSingleInstance *owner;
    QString id;
    QString lockFilePath;
    QLocalServer *server = nullptr;
    std::unique_ptr<QLockFile> lockFile;
    bool master = false;
    bool autoRecovery = false;
    bool global = false;
    bool autoClose = false;
    bool running = false;
    std::function<int()> startFunction = [] { return 0; };
    std::function<void()> activateFunction;
    QLocalSocket *client = nullptr;
    QTimer *clientTimer = nullptr;

public slots:
    void startInstance();
    void recover(int exitCode);
    bool recoverAction();
    void sendArgs();
    void clientConnected();
    void performSend(const QStringList &arguments);
    void sendResultReady();
    void clientError(QLocalSocket::LocalSocketError error);
    void newConnection();
    void newArgsReceived(const QStringList &args);

private:
    void clientTimedOut();
    bool takeOverAsMaster();
    void runStartFunctionAfterRecovery();
};
