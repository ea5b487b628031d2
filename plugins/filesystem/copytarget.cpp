#include "filesystem/copytarget.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using Kind = RegularFile::Status::Kind;

// The final name with every link followed, where it can be resolved, so that two spellings of one
// file give one text; a name that does not exist yet keeps its own, under its resolved folder.
QString resolve(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

// A hidden name beside the target that no other copy picks; short whatever the target's length.
QString partialPathBeside(const QString &finalPath)
{
    const QFileInfo info(finalPath);
    const quint64 tag = QRandomGenerator::global()->generate64();
    return info.absolutePath() + QStringLiteral("/.%1.%2.part").arg(info.fileName().left(64)).arg(tag, 16, 16, QLatin1Char('0'));
}

} // namespace

CopyTarget::CopyTarget(const QString &path)
    : m_finalPath(resolve(path))
{
}

CopyTarget::~CopyTarget()
{
    if (!m_committed && !m_partialPath.isEmpty()) {
        m_file.close();
        QFile::remove(m_partialPath);
    }
}

bool CopyTarget::open(const RegularFile::Status &source, QString *error)
{
    m_existing = RegularFile::status(m_finalPath, RegularFile::Links::Follow);
    if (m_existing.kind == Kind::Other) {
        *error = QStringLiteral("is not a regular file");
        return false;
    }
    if (m_existing.isSameFile(source)) {
        *error = QStringLiteral("is the source itself");
        return false;
    }
    // A file being replaced keeps its permissions; until they are set the partial file is the
    // owner's only. A new file gets those of any new file (the umask's).
    const QFileDevice::Permissions create = existed()
        ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
        : RegularFile::newFilePermissions;
    const QString partial = partialPathBeside(m_finalPath);
    if (!RegularFile::open(m_file, partial, QIODevice::WriteOnly | QIODevice::NewOnly, RegularFile::Links::Refuse,
                           error, create))
        return false;
    m_partialPath = partial;
    if (existed() && !m_file.setPermissions(m_existing.permissions)) {
        *error = m_file.errorString();
        return false;
    }
    return true;
}

bool CopyTarget::commit(QString *error)
{
    if (!m_file.flush()) {
        *error = m_file.errorString();
        return false;
    }
    m_written = RegularFile::status(m_file);
    m_file.close();
    if (std::rename(QFile::encodeName(m_partialPath).constData(), QFile::encodeName(m_finalPath).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_committed = true;
    return true;
}
