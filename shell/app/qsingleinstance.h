#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QSingleInstancePrivate;

// Lets the program run once per user session. The first process (the master) holds a lock file and
// listens on a local socket, both named by the instance id; a later process hands its command line
// to the master over that socket, waits for its "ACK" and ends.
class QSingleInstance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString instanceID READ instanceID WRITE setInstanceID RESET resetInstanceID NOTIFY instanceIDChanged)
    Q_PROPERTY(bool autoRecovery READ isAutoRecoveryActive WRITE setAutoRecovery NOTIFY autoRecoveryChanged)
    Q_PROPERTY(bool global READ isGlobal WRITE setGlobal)

public:
    explicit QSingleInstance(QObject *parent = nullptr);
    ~QSingleInstance() override;

    QString instanceID() const;
    bool isAutoRecoveryActive() const;
    bool isGlobal() const;

    // Runs in the master before its event loop; a non-zero result is returned by singleExec
    // without running the loop. False while singleExec runs.
    bool setStartFunction(const std::function<int()> &function);
    // Runs in the master whenever a later process has handed over its arguments.
    void setActivateFunction(const std::function<void()> &function);

signals:
    void instanceMessage(const QStringList &arguments);
    void instanceIDChanged(const QString &instanceID);
    void autoRecoveryChanged(bool autoRecovery);

public slots:
    // Master: runs the start function and the event loop. Later process: sends this process's
    // arguments and returns 0 once the master acknowledged them, 5 when it did not answer in
    // time, the socket error's number when the transfer failed, -1 on a wrong answer.
    int singleExec(bool autoClose = true);
    void closeInstance();
    bool setInstanceID(const QString &instanceID);
    bool resetInstanceID();
    void setAutoRecovery(bool autoRecovery);
    bool setGlobal(bool global, bool recreateId = true);

public:
    Q_INVOKABLE bool isMaster() const;

private:
    friend class QSingleInstancePrivate;
    QSingleInstancePrivate *d; // child of this object
};
