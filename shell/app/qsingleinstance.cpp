/*
 * Lets only the first process of a user session, or of the machine when global, run the program.
 * That process takes a lock file and listens on a local socket, both named by the instance id. A
 * later process fails the lock and connects as a client. It sends its command line as a
 * length-prefixed UTF-8 text and quits once the master answers "ACK". The master passes each
 * received list to its activate function and emits instanceMessage. A client that finds no usable
 * master, or gets no answer in time, may take over as master when auto-recovery is on and then
 * runs the start function itself.
 */
#include "app/qsingleinstance.h"
#include "app/clientinstance_p.h"
#include "app/qsingleinstance_p.h"
#include "platform/usersession.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(logQSingleInstance, "QSingleInstance")

// ---- QSingleInstance -------------------------------------------------------------------------

QSingleInstance::QSingleInstance(QObject *parent)
    : QObject(parent)
    , d(new QSingleInstancePrivate(this))
{
    // The default id is made from the application and organization names, so those must be set
    // before this object is made.
    resetInstanceID();
}

QSingleInstance::~QSingleInstance() = default;

QString QSingleInstance::instanceID() const
{
    return d->id;
}

bool QSingleInstance::isAutoRecoveryActive() const
{
    return d->autoRecovery;
}

bool QSingleInstance::isGlobal() const
{
    return d->global;
}

bool QSingleInstance::setStartFunction(const std::function<int()> &function)
{
    // While singleExec runs, the start function stays as it is and the call reports false.
    if (d->running)
        return false;
    d->startFunction = function;
    return true;
}

void QSingleInstance::setActivateFunction(const std::function<void()> &function)
{
    d->activateFunction = function;
}

int QSingleInstance::singleExec(bool autoClose)
{
    d->running = true;
    d->startInstance();

    if (d->master) {
        // Without a start function the start counts as successful (0). Any non-zero result ends
        // singleExec before the event loop, with the lock released when autoClose is set.
        const int startResult = d->startFunction ? d->startFunction() : 0;
        if (startResult != 0) {
            if (autoClose)
                closeInstance();
            d->running = false;
            return startResult;
        }
        if (autoClose)
            connect(qApp, &QCoreApplication::aboutToQuit, this, &QSingleInstance::closeInstance, Qt::UniqueConnection);
        const int result = QCoreApplication::exec();
        d->running = false;
        return result;
    }

    // Kept for a later recovery, which connects or calls closeInstance by this flag.
    d->autoClose = autoClose;
    d->sendArgs();
    const int result = QCoreApplication::exec();
    d->autoClose = false;
    d->running = false;
    return result;
}

void QSingleInstance::closeInstance()
{
    // A client holds neither lock nor server, so there is nothing to close.
    if (!d->master)
        return;
    // Stopped first, so a pending retry cannot open the server again after it is closed.
    if (d->relistenTimer)
        d->relistenTimer->stop();
    if (d->server) {
        d->server->close();
        d->server->deleteLater();
        d->server = nullptr;
    }
    // Releasing the lock lets the next start become master.
    d->lockFile->unlock();
    d->master = false;
}

bool QSingleInstance::setInstanceID(const QString &instanceID)
{
    // The lock and socket paths derive from the id, so it is fixed while singleExec runs or this
    // process is master.
    if (d->running || d->master)
        return false;
    if (instanceID == d->id)
        return true;
    d->setId(instanceID);
    emit instanceIDChanged(d->id);
    return true;
}

bool QSingleInstance::resetInstanceID()
{
    if (d->running || d->master)
        return false;
    d->setId(QSingleInstancePrivate::defaultId(d->global));
    return true;
}

void QSingleInstance::setAutoRecovery(bool autoRecovery)
{
    if (autoRecovery == d->autoRecovery)
        return;
    d->autoRecovery = autoRecovery;
    emit autoRecoveryChanged(autoRecovery);
}

bool QSingleInstance::setGlobal(bool global, bool recreateId)
{
    if (d->running || d->master)
        return false;
    d->global = global;
    // With `recreateId` false the current id stays, e.g. one set earlier by setInstanceID.
    return recreateId ? resetInstanceID() : true;
}

bool QSingleInstance::isMaster() const
{
    return d->master;
}

// ---- QSingleInstancePrivate ------------------------------------------------------------------

QSingleInstancePrivate::QSingleInstancePrivate(QSingleInstance *owner)
    : QObject(owner)
    , owner(owner)
{
    // Needed because sendArgs queues errorOccurred, and a queued signal must copy its argument
    // type.
    qRegisterMetaType<QLocalSocket::LocalSocketError>();
}

QSingleInstancePrivate::~QSingleInstancePrivate()
{
    // The connections look at this object's state while they close.
    qDeleteAll(findChildren<ClientInstance *>(QString(), Qt::FindDirectChildrenOnly));
}

void QSingleInstancePrivate::setId(const QString &newId)
{
    id = newId;
    const QDir folder(instanceFolder(id));
    lockFilePath = folder.absoluteFilePath(id + QStringLiteral(".lock"));
    serverPath = folder.absoluteFilePath(id);
    // Replaces the earlier lock object. The guards in setInstanceID and resetInstanceID ensure
    // that one is not held.
    lockFile = std::make_unique<QLockFile>(lockFilePath);
    // Age never makes a lock stale; a lock whose owner process is gone is still taken over.
    lockFile->setStaleLockTime(0);
}

QString QSingleInstancePrivate::defaultId(bool global)
{
    // Example: "Corvane XNB" becomes "corvane xnb", then "corvanexnb" without the space, then
    // "corvanex" after truncation.
    static const QRegularExpression notIdCharacter(QStringLiteral("[^a-zA-Z0-9_]"));
    QString name = QCoreApplication::applicationName().toLower();
    name.remove(notIdCharacter);
    name.truncate(8);

    const QByteArray names = (QCoreApplication::organizationName() + QLatin1Char('_')
                              + QCoreApplication::applicationName()).toUtf8();
    // The checksum covers the full names, so two programs whose first eight id characters agree
    // still get different ids.
    const quint16 checksum = qChecksum(names.constData(), static_cast<uint>(names.size()), Qt::ChecksumIso3309);

    QString result = QStringLiteral("qsingleinstance-") + name + QLatin1Char('-') + QString::number(checksum, 16);
    // Without the session id, one id serves every user of the machine.
    if (!global)
        result += QLatin1Char('-') + UserSession::id();
    return result;
}

QString QSingleInstancePrivate::instanceFolder(const QString &id)
{
    // The temporary folder is shared by every user of the machine: anyone may take our names there
    // first. The runtime folder is the user's own, when it is what it claims to be - and when the
    // socket's path in it fits the system's limit; every start of the session decides alike.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The whole socket path is checked, not just the folder. A runtime folder that fails any test
    // falls back to the temporary folder for both the lock and the socket.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)
        && socketPathFits(QDir(QDir::cleanPath(runtime)).absoluteFilePath(id)))
        return QDir::cleanPath(runtime);
    return QDir::tempPath();
}

int QSingleInstancePrivate::socketPathLimit()
{
#ifdef Q_OS_UNIX
    // A local socket is named by a path in sockaddr_un, with room for its terminating zero.
    return int(sizeof(sockaddr_un::sun_path)) - 1;
#else
    return 256;
#endif
}

bool QSingleInstancePrivate::socketPathFits(const QString &path)
{
    // Counts encoded bytes, not characters: a non-ASCII character in the path may take several
    // bytes.
    return QFile::encodeName(path).size() <= socketPathLimit();
}

QString QSingleInstancePrivate::socketPathProblem() const
{
    // An empty result means the length is not the problem, so callers log the socket's own error
    // instead.
    if (socketPathFits(serverPath))
        return QString();
    return QStringLiteral("the socket path '%1' is %2 bytes long, more than the system's %3: XDG_RUNTIME_DIR "
                          "and TMPDIR (or the temporary folder) are both too long; set a shorter TMPDIR")
        .arg(serverPath)
        .arg(QFile::encodeName(serverPath).size())
        .arg(socketPathLimit());
}

bool QSingleInstancePrivate::isPrivateFolder(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat info;
    // lstat does not follow a symbolic link, so a link, even one to a private folder, fails the
    // directory test.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // Private means owned by the effective user, with no permission bits for group or others.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
#else
    Q_UNUSED(path)
    return false;
#endif
}

QByteArray QSingleInstancePrivate::encodeArguments(const QStringList &arguments)
{
    // Example: ["app", "-x"] becomes "app\n-x", which is 6 bytes, sent after the 4-byte
    // little-endian length 6.
    const QByteArray payload = arguments.join(QLatin1Char('\n')).toUtf8();
    const qint32 size = qToLittleEndian(static_cast<qint32>(payload.size()));
    QByteArray message(reinterpret_cast<const char *>(&size), sizeof(size));
    message += payload;
    return message;
}

void QSingleInstancePrivate::startInstance()
{
    if (master)
        return;
    // A zero timeout never waits. A lock held by a live process leaves this process a client.
    master = lockFile->tryLock(0);
    if (!master)
        return;

    server = new QLocalServer(this);
    // A global instance must accept other users' processes; otherwise only this user may connect.
    server->setSocketOptions(global ? QLocalServer::WorldAccessOption : QLocalServer::UserAccessOption);
    if (!listen()) {
        const QString tooLong = socketPathProblem();
        if (!tooLong.isEmpty())
            qCWarning(logQSingleInstance, "Failed to listen for other instances: %s", qUtf8Printable(tooLong));
        else
            qCWarning(logQSingleInstance) << "Failed to listen for other instances with error:" << server->errorString();
        return;
    }
    connect(server, &QLocalServer::newConnection, this, &QSingleInstancePrivate::newConnection);
    // checkListening then runs each time the event loop is about to wait, so a server that closed
    // itself is noticed without any signal from it.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &QSingleInstancePrivate::checkListening,
                Qt::UniqueConnection);
}

bool QSingleInstancePrivate::listen()
{
    // Only an address in use leads to a second attempt, after the leftover socket file is removed.
    if (!server->listen(serverPath) && server->serverError() == QAbstractSocket::AddressInUseError) {
        // A master that died without cleaning up leaves its socket file behind.
        if (QLocalServer::removeServer(serverPath))
            server->listen(serverPath);
    }
    // The server watches its socket with a notifier of its own, which it disables and lets go
    // when it closes itself; QLocalServer offers no other sign of that.
    // One it let go may still wait for its deletion beside the new one.
    listenNotifier = nullptr;
    // The last enabled notifier among the server's children is taken as the live one. None enabled
    // leaves it null.
    const QList<QSocketNotifier *> notifiers = server->findChildren<QSocketNotifier *>(QString(), Qt::FindDirectChildrenOnly);
    for (QSocketNotifier *notifier : notifiers) {
        if (notifier->isEnabled())
            listenNotifier = notifier;
    }
    return server->isListening();
}

void QSingleInstancePrivate::checkListening()
{
    // A server that closed itself after a failed accept still reports listening under its name.
    if (!master || !server || (listenNotifier && listenNotifier->isEnabled()))
        return;
    // While a retry is pending, checks wait for it. The single-shot timer is no longer active when
    // its timeout calls this again.
    if (relistenTimer && relistenTimer->isActive())
        return;
    qCWarning(logQSingleInstance) << "Stopped listening for other instances with error:" << server->errorString()
                                  << "- listening again";
    // Closed first, so the socket's name is free for the new listen.
    server->close();
    if (listen()) {
        qCInfo(logQSingleInstance) << "Listening for other instances again";
        return;
    }
    qCWarning(logQSingleInstance) << "Failed to listen for other instances with error:" << server->errorString();
    // Made once and reused, so repeated failures retry every RelistenDelay.
    if (!relistenTimer) {
        relistenTimer = new QTimer(this);
        relistenTimer->setSingleShot(true);
        relistenTimer->setInterval(RelistenDelay);
        connect(relistenTimer, &QTimer::timeout, this, &QSingleInstancePrivate::checkListening);
    }
    relistenTimer->start();
}

bool QSingleInstancePrivate::takeOverAsMaster()
{
    qCInfo(logQSingleInstance) << "Trying to create a new master instance...";
    // The file of a master that cannot be reached is removed so the lock can be taken. If the
    // removal fails, the takeover is given up.
    const bool lockRemoved = !QFile::exists(lockFilePath) || QFile::remove(lockFilePath);
    if (lockRemoved)
        startInstance();
    if (!lockRemoved || !master) {
        qCWarning(logQSingleInstance) << "Failed to create new master instance. The application cannot recover!";
        return false;
    }
    qCInfo(logQSingleInstance) << "Recovery Successful - This instance is now the master.";
    return true;
}

void QSingleInstancePrivate::runStartFunctionAfterRecovery()
{
    // Runs the same start function a first process would run. It runs inside the event loop, so a
    // refusal ends the loop instead of returning.
    const int startResult = startFunction ? startFunction() : 0;
    if (startResult == 0) {
        if (autoClose)
            connect(qApp, &QCoreApplication::aboutToQuit, owner, &QSingleInstance::closeInstance, Qt::UniqueConnection);
        return;
    }
    if (autoClose)
        owner->closeInstance();
    // A start function that refuses to start leaves nothing to run: end with its result.
    QCoreApplication::exit(startResult);
}

void QSingleInstancePrivate::recover(int exitCode)
{
    // Both are cleared first. Queued signals that arrive later then find no client, and the timer
    // cannot fire a second recovery.
    if (clientTimer) {
        clientTimer->stop();
        clientTimer->deleteLater();
        clientTimer = nullptr;
    }
    if (client) {
        client->disconnect(this);
        client->deleteLater();
        client = nullptr;
    }

    // Without a takeover, the client's event loop ends with `exitCode`, which main reports as a
    // failed hand-over.
    if (!autoRecovery || !takeOverAsMaster()) {
        QCoreApplication::exit(exitCode);
        return;
    }
    runStartFunctionAfterRecovery();
}

bool QSingleInstancePrivate::recoverAction()
{
    // Unlike recover, this leaves the timer and the start function alone and only reports whether
    // this process became master.
    if (client) {
        client->disconnect(this);
        client->deleteLater();
        client = nullptr;
    }
    if (!autoRecovery)
        return false;
    takeOverAsMaster();
    return master;
}

void QSingleInstancePrivate::sendArgs()
{
    client = new QLocalSocket(this);
    // Queued like the error, so no handler runs before singleExec has entered the event loop.
    connect(client, &QLocalSocket::connected, this, &QSingleInstancePrivate::clientConnected, Qt::QueuedConnection);
    connect(client, &QLocalSocket::readyRead, this, &QSingleInstancePrivate::sendResultReady, Qt::QueuedConnection);
    // Queued as well: a failed connect reports its error before singleExec has entered the event
    // loop, where exiting it would be lost.
    connect(client, &QLocalSocket::errorOccurred, this, &QSingleInstancePrivate::clientError, Qt::QueuedConnection);
    client->connectToServer(serverPath, QIODevice::ReadWrite);

    clientTimer = new QTimer(this);
    clientTimer->setInterval(ClientTimeout);
    clientTimer->setSingleShot(true);
    // A coarse timer may fire 5 % early; the master is owed its full time.
    clientTimer->setTimerType(Qt::PreciseTimer);
    connect(clientTimer, &QTimer::timeout, this, &QSingleInstancePrivate::clientTimedOut);
    clientTimer->start();
}

void QSingleInstancePrivate::clientConnected()
{
    if (!client)
        return;
    // Restarted on connection, so the master gets a full ClientTimeout to answer.
    if (clientTimer)
        clientTimer->start();
    if (!UserSession::isSameUser(client->socketDescriptor())) {
        // Another user's process answers under our name: our command line is none of its business.
        qCWarning(logQSingleInstance) << "The instance listening as master belongs to another user";
        // -1 marks a failed hand-over, whether a takeover follows or not.
        recover(-1);
        return;
    }
    performSend(QCoreApplication::arguments());
}

void QSingleInstancePrivate::performSend(const QStringList &arguments)
{
    if (client)
        client->write(encodeArguments(arguments));
}

void QSingleInstancePrivate::sendResultReady()
{
    if (!client)
        return;
    // A partial answer waits for more bytes, and each arrival renews the timeout.
    if (client->bytesAvailable() < 3) {
        if (clientTimer)
            clientTimer->start();
        return;
    }
    const QByteArray answer = client->read(3);
    if (answer == "ACK") {
        if (clientTimer)
            clientTimer->stop();
        // Disconnected before closing, so the close cannot report an error that would start a
        // recovery. quit then ends this client's loop with 0.
        client->disconnect();
        client->close();
        QCoreApplication::quit();
        return;
    }
    qCWarning(logQSingleInstance) << "Master didn't ackknowledge the sent arguments";
    // Any three bytes other than "ACK" count as a refusal.
    recover(-1);
}

void QSingleInstancePrivate::clientError(QLocalSocket::LocalSocketError error)
{
    // The error arrives queued; a socket already given up on has nothing more to report.
    if (!client || sender() != client)
        return;
    const QString tooLong = socketPathProblem();
    if (!tooLong.isEmpty())
        qCWarning(logQSingleInstance, "Failed to transfer arguments to master: %s", qUtf8Printable(tooLong));
    else
        qCWarning(logQSingleInstance) << "Failed to transfer arguments to master with error:" << client->errorString();
    // A refused connection has the number 0, which would read as a successful hand-over.
    recover(error == QLocalSocket::ConnectionRefusedError ? -1 : static_cast<int>(error));
}

void QSingleInstancePrivate::clientTimedOut()
{
    qCWarning(logQSingleInstance) << "Master did not respond in time";
    // Without a takeover, this client ends with exit code 5.
    recover(5);
}

void QSingleInstancePrivate::newConnection()
{
    // Each connection is wrapped at once. One that has already finished in its constructor is not
    // kept.
    while (server && server->hasPendingConnections()) {
        keepClientsBounded();
        auto *instance = new ClientInstance(server->nextPendingConnection(), this);
        if (!instance->isFinished())
            clients << instance;
    }
}

void QSingleInstancePrivate::keepClientsBounded()
{
    // Dead and finished connections are removed first. Then, e.g. with maxClients live ones, the
    // oldest is dropped, leaving maxClients - 1 plus the one about to be accepted.
    clients.erase(std::remove_if(clients.begin(), clients.end(),
                                 [](const QPointer<ClientInstance> &c) { return !c || c->isFinished(); }),
                  clients.end());
    // Room for the one about to be accepted.
    while (clients.size() >= maxClients)
        clients.takeFirst()->drop("Too many connections from other instances: the oldest one is dropped");
}

void QSingleInstancePrivate::newArgsReceived(const QStringList &args)
{
    // Runs synchronously before the arguments are passed on. In main it is set only after the
    // start function has succeeded.
    if (activateFunction)
        activateFunction();
    // Queued, so handlers run from the event loop after the connection that delivered the
    // arguments has returned.
    QMetaObject::invokeMethod(owner, "instanceMessage", Qt::QueuedConnection, Q_ARG(QStringList, args));
}
