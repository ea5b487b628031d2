/*
 * Holds only the constructor and defaulted destructor; every reading method is pure virtual.
 */
#include "web/archiveaccessmanager.h"

ArchiveAccessManager::ArchiveAccessManager(QObject *parent)
    : QObject(parent)
{
}

ArchiveAccessManager::~ArchiveAccessManager() = default;
