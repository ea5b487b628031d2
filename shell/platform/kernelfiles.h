#pragma once

#include <QString>

// The files of the kernel's own file systems (/proc, /sys and their kin): names that look like
// files but are views of the running system. Their content is no medium and no place for a
// recording, and reading or writing one can wait for ever (/proc/self/fd/N of a pipe), return
// endless or hostile data, or change the process itself (/proc/self/mem).
namespace KernelFiles {

// Whether `path` lies on such a file system, or reaches one through symbolic links: the folder that
// holds the name is looked at, and so is every hop of a link at the name (a link to /proc/self/mem, a
// link to a link there). A name that does not exist yet is judged by its folder. Never opens the path.
bool reaches(const QString &path);

} // namespace KernelFiles
