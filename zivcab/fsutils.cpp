#include "fsutils.h"
#include "fsutils_p.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QMimeDatabase>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace zivcab {

qint64 FSUtils::copy(QIODevice &source, QIODevice &target, qint64 chunkSize)
{
    return copyDevice(source, target, chunkSize, nullptr);
}

qint64 copyDevice(QIODevice &source, QIODevice &target, qint64 chunkSize, QCryptographicHash *digest)
{
    if (chunkSize <= 0)
        return 0;
    std::vector<char> buffer(static_cast<size_t>(chunkSize));
    qint64 total = 0;
    forever {
        const qint64 read = source.read(buffer.data(), chunkSize);
        if (read < 0)
            break;
        if (read > 0) {
            const qint64 written = target.write(buffer.data(), read);
            if (written <= 0)
                throw std::runtime_error("Target device cannot be written");
            if (digest)
                digest->addData(buffer.data(), int(written));
            total += written;
        }
        // A source that delivers nothing without being at its end would otherwise keep us here
        // for ever; the caller sees the shortfall in the returned count.
        if (source.atEnd() || read == 0)
            break;
    }
    return total;
}

bool FSUtils::isMediaFileName(const QString &name)
{
    static const QStringList mimePrefixes = {
        QStringLiteral("audio"), QStringLiteral("video"), QStringLiteral("image")};
    static const QStringList suffixes = {
        QStringLiteral(".webm"), QStringLiteral(".mp4"), QStringLiteral(".oga"),
        QStringLiteral(".ogg"),  QStringLiteral(".mp3"), QStringLiteral(".jpg"),
        QStringLiteral(".jpeg"), QStringLiteral(".gif"), QStringLiteral(".png")};

    // A lookup by MIME type name: a caller may pass "image/png" as well as a file name.
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    if (!type.name().isEmpty()) {
        const QString typeName = type.name();
        for (const QString &prefix : mimePrefixes) {
            if (typeName.startsWith(prefix, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }
    for (const QString &suffix : suffixes) {
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace zivcab
