#include "filesystem/autoremovefile.h"

AutoRemoveFile::AutoRemoveFile(const QString &name)
    : QFile(name)
{
}

AutoRemoveFile::~AutoRemoveFile()
{
    // QFile::remove closes the file first.
    remove();
}
