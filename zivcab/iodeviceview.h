#pragma once

#include "zivcab_global.h"

#include <QIODevice>

namespace zivcab {

class Archive;

// A read-only window of another device shown as a device of its own: one stored file inside the
// archive file. The view owns the device below it and deletes it with itself. Only the archive
// makes views; it opens them unbuffered so that pos() and atEnd() always agree with the bytes the
// reader has actually received. When the device ends inside the window (the archive file was cut
// after it was loaded), reading fails with an error and atEnd() turns true, so no reader loops on it.
class ZIVCAB_EXPORT IODeviceView : public QIODevice
{
public:
    ~IODeviceView() override;

    qint64 pos() const override;
    bool seek(qint64 pos) override;
    bool reset() override;
    bool atEnd() const override;
    qint64 size() const override;
    bool isSequential() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 readLineData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    friend class Archive;
    // Takes ownership of device and seeks it to offset.
    IODeviceView(QIODevice *device, qint64 offset, qint64 size);

    qint64 maxToEnd() const;
    // The device gave nothing inside the window: ends the view with an error.
    ZIVCAB_NO_EXPORT qint64 failCutShort(qint64 read);

    QIODevice *m_device;
    qint64 m_offset;
    qint64 m_size;
    bool m_cutShort = false;
};

} // namespace zivcab
