#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every message logged while it lives, from any thread, instead of printing it; the
// handler that was installed before comes back when it goes. One at a time.
class MessageCapture
{
public:
    MessageCapture()
    {
        active() = this;
        previous = qInstallMessageHandler(&MessageCapture::record);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(previous);
        active() = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker locker(&mutex);
        return recorded;
    }

    // Whether a message containing `text` was logged.
    bool contains(const QString &text) const
    {
        QMutexLocker locker(&mutex);
        for (const QString &line : recorded) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static MessageCapture *&active()
    {
        static MessageCapture *capture = nullptr;
        return capture;
    }

    static void record(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (MessageCapture *capture = active()) {
            QMutexLocker locker(&capture->mutex);
            capture->recorded.append(message);
        }
    }

    mutable QMutex mutex;
    QStringList recorded;
    QtMessageHandler previous = nullptr;
};
