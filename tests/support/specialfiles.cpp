/*
 * Puts objects of many kinds at a path for tests of code that opens files: regular and empty
 * files, links, folders, FIFOs with or without an open far end, an anonymous pipe reached through
 * /proc, a listening Unix socket, and device paths. Each Occupant records whether it was made and
 * keeps an unblock action that opens, drains or closes the far end of its FIFO or pipe, so that a
 * reader or writer stuck on it can go on. FreezeWatch runs that action on its own thread when
 * done() has not come within a grace period, and steppedIn reports whether it had to. Descriptors
 * held by an action are shared pointers captured by the closures.
 */
#include "support/specialfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SpecialFiles {

namespace {

bool writeFile(const QString &path, const QByteArray &bytes, qint64 size)
{
    QFile file(path);
    // When size is non-negative the file is resized after writing: bytes "ab" with size 4096 give
    // a 4096-byte file. With -1 it keeps its 2 bytes.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && (size < 0 || file.resize(size));
}

} // namespace

bool makeFifo(const QString &path)
{
    // Owner-only permissions. This fails when something already exists at the path.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

void Descriptor::reset(int other)
{
    // Closes the previously held descriptor before taking the new one.
    if (fd >= 0)
        ::close(fd);
    fd = other;
}

int listenOnSocket(const QString &path)
{
    QByteArray native = QFile::encodeName(path);
    sockaddr_un address = {};
    // A path past the system's limit (a long TMPDIR) is bound through the folder's descriptor,
    // /proc/self/fd/N/name, which the kernel follows to the folder itself.
    Descriptor folder;
    // sun_path must also hold the terminating NUL, hence the >= comparison.
    if (size_t(native.size()) >= sizeof address.sun_path) {
        const QFileInfo info(path);
        folder.reset(::open(QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0)
            return -1;
        // For example, folder descriptor 5 and name "s" give "/proc/self/fd/5/s".
        native = "/proc/self/fd/" + QByteArray::number(folder.get()) + '/' + QFile::encodeName(info.fileName());
        if (size_t(native.size()) >= sizeof address.sun_path)
            return -1;
    }
    address.sun_family = AF_UNIX;
    // The address was zero-initialized, and the length check above leaves room, so the path stays
    // NUL-terminated.
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // On a bind or listen failure the socket is closed, so a failed call leaks nothing. The
    // backlog is 1.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

OwnPipe::OwnPipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        reader.reset(fds[0]);
        writer.reset(fds[1]);
    }
}

QString OwnPipe::readerPath() const
{
    return QStringLiteral("/proc/self/fd/%1").arg(reader.get());
}

std::function<void()> writerComesAndGoes(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    return [native] {
        // A non-blocking write open of a FIFO with no reader fails with ENXIO instead of waiting.
        // When a reader is waiting, this open lets the reader's open return, and closing at once
        // gives that reader end of file.
        const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    };
}

std::function<void()> readerDrains(const QString &path)
{
    // Ignored for the whole process, so writing to a FIFO whose reader has closed returns EPIPE
    // instead of killing the test.
    std::signal(SIGPIPE, SIG_IGN);
    const QByteArray native = QFile::encodeName(path);
    const auto fd = std::make_shared<Descriptor>();
    // The descriptor is opened once and kept across calls, so the writer keeps its reader. Each
    // call reads until the FIFO is empty (EAGAIN) or at end of file.
    return [native, fd] {
        if (fd->get() < 0)
            fd->reset(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        char buffer[65536];
        while (fd->get() >= 0 && ::read(fd->get(), buffer, sizeof buffer) > 0) {
        }
    };
}

std::function<void()> otherSideComes(const QString &path)
{
    // Draining first lets a blocked writer find a reader. The writer that follows releases a
    // blocked reader.
    const auto drain = readerDrains(path);
    const auto write = writerComesAndGoes(path);
    return [drain, write] {
        drain();
        write();
    };
}

Occupant::Occupant(Kind kind, const QString &path, const QByteArray &bytes, qint64 size)
    : path(path)
{
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case Kind::Nothing:
        ok = true;
        break;
    case Kind::RegularFile:
        ok = writeFile(path, bytes, size);
        break;
    case Kind::LinkToRegularFile:
        // The link is named path and points to path plus ".target".
        ok = writeFile(path + QStringLiteral(".target"), bytes, size) && QFile::link(path + QStringLiteral(".target"), path);
        break;
    case Kind::EmptyFile:
        ok = writeFile(path, {}, -1);
        break;
    case Kind::Folder:
        ok = QDir().mkpath(path);
        break;
    case Kind::Fifo:
        ok = makeFifo(path);
        unblock = otherSideComes(path);
        break;
    case Kind::FifoWithWriter: {
        // Read and write: the open does not wait, and the FIFO has a writer while it is held.
        ok = makeFifo(path);
        held->reset(::open(native.constData(), O_RDWR | O_CLOEXEC));
        ok = ok && held->get() >= 0;
        // Once the writer has gone, a reader that opens again waits for the next one.
        const auto fd = held;
        const auto other = otherSideComes(path);
        // Closing the held read-write descriptor first removes the FIFO's only writer, so the
        // following steps can give a reader end of file.
        unblock = [fd, other] {
            fd->reset();
            other();
        };
        break;
    }
    case Kind::FifoWithReader:
        ok = makeFifo(path);
        // A non-blocking read open succeeds with no writer present. Holding it lets a writer's
        // open go ahead, and unblock drains what that writer sends so it does not fill the FIFO.
        held->reset(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ok = ok && held->get() >= 0;
        unblock = readerDrains(path);
        break;
    case Kind::LinkToFifo:
        ok = makeFifo(path + QStringLiteral(".target")) && QFile::link(path + QStringLiteral(".target"), path);
        unblock = otherSideComes(path);
        break;
    case Kind::OwnPipe: {
        pipe = std::make_shared<OwnPipe>();
        ok = pipe->isValid();
        // Callers use the pipe's /proc path, not the one they passed.
        this->path = pipe->readerPath();
        const auto ownPipe = pipe;
        // Closing the write end gives a blocked reader end of file.
        unblock = [ownPipe] { ownPipe->closeWriter(); };
        break;
    }
    case Kind::Socket:
        held->reset(listenOnSocket(path));
        ok = held->get() >= 0;
        break;
    case Kind::LinkToDevice:
        ok = QFile::link(QStringLiteral("/dev/null"), path);
        break;
    case Kind::ZeroDevice:
        // The given path is replaced and left unused.
        this->path = QStringLiteral("/dev/zero");
        ok = QFile::exists(this->path);
        break;
    }
    // Every kind ends with a callable action, so FreezeWatch can call it without checking.
    if (!unblock)
        unblock = [] {};
}

} // namespace SpecialFiles

FreezeWatch::FreezeWatch(std::function<void()> unblock, int graceMs)
    : thread([this, unblock, graceMs] {
        std::unique_lock<std::mutex> lock(mutex);
        if (finished.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return isDone; }))
            return;
        stepped = true;
        while (!isDone) {
            lock.unlock();
            unblock();
            lock.lock();
            finished.wait_for(lock, std::chrono::milliseconds(100), [this] { return isDone; });
        }
    })
{
}

FreezeWatch::~FreezeWatch()
{
    // Sets the flag first, so join waits at most for one unblock call and the wake-up that
    // follows.
    done();
    thread.join();
}

void FreezeWatch::done()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        isDone = true;
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    finished.notify_all();
}

bool FreezeWatch::steppedIn()
{
    // Read under the mutex because the watch thread writes it.
    const std::lock_guard<std::mutex> lock(mutex);
    return stepped;
}
