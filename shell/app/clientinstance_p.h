#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QSingleInstancePrivate;

// The master's side of one connection from a later process: reads the announced length and the
// payload, answers "ACK" and hands the arguments to the guard.
class ClientInstance : public QObject
{
    Q_OBJECT

public:
    ClientInstance(QLocalSocket *socket, QSingleInstancePrivate *owner);
    ~ClientInstance() override;

    // Closes the connection with a warning; the object goes with the next event loop pass.
    void drop(const char *reason);
    // Dropped, or answered and only waiting to close: holds nothing the guard must bound.
    bool isFinished() const { return !socket || answered; }

private slots:
    void newData();
    void socketError(QLocalSocket::LocalSocketError error);

private:

    QSingleInstancePrivate *owner;
    QPointer<QLocalSocket> socket; // owned by the server that accepted it
    qint32 expectedSize = -1;
    QByteArray buffer;
    bool answered = false;
    QTimer deadline; // the whole message must arrive before it fires
};
