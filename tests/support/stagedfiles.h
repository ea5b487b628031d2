#pragma once

// The hidden files that whole-file writers keep beside their targets, as a test looks for them.

#include "platform/wholefile.h"

#include <QDir>
#include <QStringList>

// The names of the writers' hidden files directly in `folder`.
inline QStringList stagedFilesIn(const QString &folder)
{
    QStringList staged;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (WholeFile::isStagedName(name))
            staged << name;
    }
    return staged;
}
