#include "web/qfs.h"

#include "bridge/exceptions.h"

#include <QByteArray>

qint64 QFS::copy(QIODevice *source, QIODevice *target, qint64 chunkSize)
{
    QByteArray buffer(int(qBound<qint64>(1, chunkSize, 0x7fffffff)), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = source->read(buffer.data(), buffer.size());
        if (got <= 0)
            return total;
        const qint64 put = target->write(buffer.constData(), got);
        if (put <= 0)
            throw ArchiveException(-100, QStringLiteral("QFS cannot write into target device"));
        total += put;
    }
}
