#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

class QSingleInstancePrivate;

// The master's side of one connection from a later process: reads the announced length and the
// payload, answers "ACK" and hands the arguments to the guard.
class ClientInstance : public QObject
{
    Q_OBJECT

public:
    ClientInstance(QLocalSocket *socket, QSingleInstancePrivate *owner);
    ~ClientInstance() override;

private slots:
    void newData();
    void socketError(QLocalSocket::LocalSocketError error);

private:
    void dropClient(const char *reason);

    QSingleInstancePrivate *owner;
    QPointer<QLocalSocket> socket; // owned by the server that accepted it
    qint32 expectedSize = -1;
    QByteArray buffer;
    bool answered = false;
};
