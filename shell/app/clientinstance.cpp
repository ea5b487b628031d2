/*
 * Reads one message from a local-socket client: a little-endian 32-bit length, then that many
 * bytes of UTF-8 arguments separated by newlines. newData() may run several times as bytes arrive;
 * expectedSize stays -1 until the length has been read, and buffer collects the payload. Once the
 * payload is complete, it replies "ACK", schedules the disconnect after DisconnectDelay and hands
 * the arguments to the owner. A client of another user, a bad length or the deadline firing all
 * end in drop(), which aborts the socket and deletes this object later.
 */
#include "app/clientinstance_p.h"
#include "app/qsingleinstance_p.h"
#include "platform/usersession.h"

#include <QtEndian>

ClientInstance::ClientInstance(QLocalSocket *socket, QSingleInstancePrivate *owner)
    : QObject(owner)
    , owner(owner)
    , socket(socket)
{
    connect(socket, &QLocalSocket::readyRead, this, &ClientInstance::newData);
    connect(socket, &QLocalSocket::errorOccurred, this, &ClientInstance::socketError);
    connect(socket, &QLocalSocket::disconnected, this, &QObject::deleteLater);

    // The user check comes before the deadline is set up, so a refused client never arms the
    // timer.
    if (!UserSession::isSameUser(socket->socketDescriptor())) {
        drop("Client of another user refused");
        return;
    }
    deadline.setSingleShot(true);
    deadline.setInterval(QSingleInstancePrivate::ReceiveTimeout);
    connect(&deadline, &QTimer::timeout, this, [this] { drop("Client did not send its arguments in time"); });
    deadline.start();
    // Bytes that arrived with the connection raise no further readyRead.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ClientInstance::newData, Qt::QueuedConnection);
}

ClientInstance::~ClientInstance()
{
    // The socket is released here only while the owner still runs; drop() has already cleared the
    // pointer in its own case.
    if (owner->running && socket) {
        if (socket->isOpen())
            socket->close();
        socket->deleteLater();
    }
}

void ClientInstance::newData()
{
    if (answered || !socket)
        return;

    if (expectedSize == -1) {
        if (socket->bytesAvailable() < static_cast<qint64>(sizeof(qint32)))
            return;
        qint32 size = -1;
        if (socket->read(reinterpret_cast<char *>(&size), sizeof(size)) != sizeof(size)) {
            drop("Client lost. Client send invalid data");
            return;
        }
        size = qFromLittleEndian(size);
        // The length is the client's word only: never reserve more than a command line can need.
        if (size < 0 || size > QSingleInstancePrivate::MaxPayloadSize) {
            drop("Client lost. Client send invalid data");
            return;
        }
        expectedSize = size;
        buffer.reserve(expectedSize);
    }

    // Bytes after the announced payload belong to nothing; they are left unread.
    buffer += socket->read(expectedSize - buffer.size());
    if (buffer.size() < expectedSize)
        return;

    answered = true;
    deadline.stop();
    // KeepEmptyParts keeps blank arguments, so each argument keeps its position.
    const QStringList arguments = QString::fromUtf8(buffer).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    socket->write("ACK");
    QTimer::singleShot(QSingleInstancePrivate::DisconnectDelay, socket, &QLocalSocket::disconnectFromServer);
    owner->newArgsReceived(arguments);
}

void ClientInstance::socketError(QLocalSocket::LocalSocketError error)
{
    if (error == QLocalSocket::PeerClosedError)
        return;
    if (socket)
        qCWarning(logQSingleInstance) << "Failed to receive arguments from client with error:" << socket->errorString();
    deleteLater();
}

void ClientInstance::drop(const char *reason)
{
    deadline.stop();
    if (!socket)
        return;
    qCWarning(logQSingleInstance) << reason;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
    deleteLater();
}
