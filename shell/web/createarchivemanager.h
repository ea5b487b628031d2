#pragma once

#include <QString>

class ArchiveAccessManager;

// Makes the access manager for the web application's archive, of the kind the setting
// "archiveManager" of group "wrapper" names ("zivcab", otherwise zip). The caller owns the result
// (made without a parent) and must delete it on the main thread.
//
// Never returns null. When the archive is missing, unreadable or not of the configured kind it
// throws ArchiveException, whose message names the archive path, so start-up can end in order:
//   - zip: the code is QuaZip's error code;
//   - zivcab: -101, with the archive library's reason in the message.
// One exception: with the zivcab kind and the forwarding interceptor, which serves the pages from
// the folder beside the program, a missing archive gives a manager without archive (nothing exists).
ArchiveAccessManager *createArchiveManager(const QString &archivePath);

// Whether the archive at `archivePath` may be missing: the zivcab kind with the forwarding
// interceptor, and no file there.
bool archiveMayBeAbsent(const QString &archivePath);
