/*
 * Shows the bytes from offset to offset+size of another device as a device of its own, which it
 * owns and deletes. Its positions are relative to offset, and reads stop at the window's end. A
 * read that gets nothing from below before that end sets m_cutShort and returns -1, and atEnd()
 * then stays true until a seek or reset.
 */
#include "iodeviceview.h"

namespace zivcab {

IODeviceView::IODeviceView(QIODevice *device, qint64 offset, qint64 size)
    : m_device(device), m_offset(offset), m_size(size)
{
    m_device->seek(m_offset);
}

IODeviceView::~IODeviceView()
{
    delete m_device;
}

qint64 IODeviceView::pos() const
{
    return m_device->pos() - m_offset;
}

bool IODeviceView::seek(qint64 pos)
{
    if (pos < 0)
        return false;
    m_cutShort = false;
    // Keeps QIODevice's own position in step with the view's position.
    QIODevice::seek(pos);
    return m_device->seek(m_offset + pos);
}

bool IODeviceView::reset()
{
    m_cutShort = false;
    QIODevice::seek(0);
    return m_device->seek(m_offset);
}

bool IODeviceView::atEnd() const
{
    // With offset 100 and size 50, the view is at its end once the device below reaches 150.
    return m_cutShort || m_device->pos() >= m_offset + m_size;
}

qint64 IODeviceView::size() const
{
    return m_size;
}

bool IODeviceView::isSequential() const
{
    return m_device->isSequential();
}

qint64 IODeviceView::maxToEnd() const
{
    return m_offset + m_size - m_device->pos();
}

qint64 IODeviceView::readData(char *data, qint64 maxSize)
{
    const qint64 left = maxToEnd();
    if (left <= 0 || maxSize <= 0)
        return 0;
    const qint64 read = m_device->read(data, qMin(maxSize, left));
    // A zero or negative read while bytes are still due means the device below ended early or
    // failed.
    return read > 0 ? read : failCutShort(read);
}

qint64 IODeviceView::readLineData(char *data, qint64 maxSize)
{
    const qint64 left = maxToEnd();
    if (left <= 0 || maxSize <= 0)
        return 0;
    // QIODevice::readLine reserves the byte behind maxSize for its terminating zero and fills at
    // most one byte less than it is given, hence the + 1.
    const qint64 read = m_device->readLine(data, qMin(maxSize, left) + 1);
    return read > 0 ? read : failCutShort(read);
}

qint64 IODeviceView::failCutShort(qint64 read)
{
    m_cutShort = true;
    // The error comes from the device below when it failed, else it says the data was cut short.
    setErrorString(read < 0 ? m_device->errorString()
                            : QStringLiteral("The file ends before the stored data does"));
    return -1;
}

qint64 IODeviceView::writeData(const char *data, qint64 maxSize)
{
    return m_device->write(data, maxSize);
}

} // namespace zivcab
