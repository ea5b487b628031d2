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
// the folder beside the program, an archive that is missing, cannot be opened or is damaged gives a
// manager without archive (nothing exists); one that is there but cannot be used is logged.
ArchiveAccessManager *createArchiveManager(const QString &archivePath);

// Whether the web application runs without its archive when there is none to use: the zivcab kind
// with the forwarding interceptor.
bool archiveIsOptional();
