#pragma once

#include "app/qsingleinstance.h"

#include <QList>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class ClientInstance;
class QLocalServer;
class QSocketNotifier;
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
    // ms the master gives a connection to deliver its whole message; a later process sends it at
    // once, so a connection still silent after this holds a descriptor for nothing.
    static constexpr int ReceiveTimeout = 5000;
    // Connections the master keeps at once. Each holds a descriptor; a flood of them must neither
    // exhaust the process's descriptors nor lock out a real later start, so the oldest one goes.
    // Well above what a burst of real starts keeps waiting, well below the usual limit of 1024.
    static constexpr int MaxClients = 512;
    static constexpr int RelistenDelay = 1000;      // ms between tries to listen again

    explicit QSingleInstancePrivate(QSingleInstance *owner);
    ~QSingleInstancePrivate() override;

    void setId(const QString &newId);
    static QString defaultId(bool global);
    // The folder of the lock file and the socket named `id`: the user's private runtime folder when
    // it can be trusted and the socket's path in it is not too long, else the system's temporary
    // folder.
    static QString instanceFolder(const QString &id);
    // The longest path of a local socket the system takes, in bytes.
    static int socketPathLimit();
    static bool socketPathFits(const QString &path);
    // What is too long when the socket's path is; empty when it fits.
    QString socketPathProblem() const;
    // Whether `path` is a directory (not a link to one) owned by this user that nobody else may
    // enter, list or write.
    static bool isPrivateFolder(const QString &path);
    // The 4-byte little-endian length followed by the UTF-8 payload.
    static QByteArray encodeArguments(const QStringList &arguments);

    QSingleInstance *owner;
    QString id;
    QString lockFilePath;
    QString serverPath; // the local socket's full path, beside the lock file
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
    QList<QPointer<ClientInstance>> clients; // master: live connections, oldest first
    int maxClients = MaxClients;
    QTimer *relistenTimer = nullptr;
    QPointer<QSocketNotifier> listenNotifier; // the server's own, while it listens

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
    bool listen();
    // The server closes itself when an accept fails (out of descriptors, say) and removes its
    // socket file: checked whenever the event loop goes idle, and listening is taken up again.
    void checkListening();
    void keepClientsBounded();
    void clientTimedOut();
    bool takeOverAsMaster();
    void runStartFunctionAfterRecovery();
};
