#pragma once

// Files that are no regular files, made at test time (FIFOs, sockets, a pipe reached through
// /proc/self/fd), and a watch that ends a freeze that a test provokes on purpose, so that a program
// that waits on such a file makes the test fail instead of hanging it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QString>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SpecialFiles {

inline bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A descriptor that closes itself; -1 when there is none.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd; }
    void reset(int other = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }

private:
    int fd;
};

// A listening Unix socket bound at `path` (the file it makes is a socket); -1 on failure.
inline int listenOnSocket(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address = {};
    if (size_t(native.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A pipe of this process, its read end named "/proc/self/fd/N". Nothing is ever written, and the
// write end stays open, so a reader waits until closeWriter().
class OwnPipe
{
public:
    OwnPipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            reader.reset(fds[0]);
            writer.reset(fds[1]);
        }
    }
    bool isValid() const { return reader.get() >= 0; }
    QString readerPath() const { return QStringLiteral("/proc/self/fd/%1").arg(reader.get()); }
    void closeWriter() { writer.reset(); }

private:
    Descriptor reader;
    Descriptor writer;
};

// Unblocking actions for FreezeWatch.

// Ends a reader's wait on the FIFO at `path`: a writer opens it and closes it again, so the reader
// gets past its open() and reads the end of the data.
inline std::function<void()> writerComesAndGoes(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    return [native] {
        const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    };
}

// Ends a writer's wait on the FIFO at `path`: a reader opens it and takes whatever is written.
// Writes after the watch has gone fail with EPIPE instead of raising SIGPIPE.
inline std::function<void()> readerDrains(const QString &path)
{
    std::signal(SIGPIPE, SIG_IGN);
    const QByteArray native = QFile::encodeName(path);
    const auto fd = std::make_shared<Descriptor>();
    return [native, fd] {
        if (fd->get() < 0)
            fd->reset(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        char buffer[65536];
        while (fd->get() >= 0 && ::read(fd->get(), buffer, sizeof buffer) > 0) {
        }
    };
}

// What a test puts at a path.
enum class Kind {
    Nothing,
    RegularFile,       // the given bytes, extended with zeros to the given size
    LinkToRegularFile, // a symbolic link to such a file
    EmptyFile,
    Folder,
    Fifo,              // nobody holds it open
    FifoWithWriter,    // a writer holds it open and writes nothing
    FifoWithReader,    // a reader holds it open and reads nothing
    LinkToFifo,        // a symbolic link to a FIFO nobody holds open
    OwnPipe,           // a pipe of this process, as /proc/self/fd/N (the path given is not used)
    Socket,            // a listening Unix socket
    LinkToDevice,      // a symbolic link to /dev/null
    ZeroDevice,        // /dev/zero itself (the path given is not used)
};

// One fixture, gone with the object (the files stay with their folder), and the way to end a
// wait on it for FreezeWatch: a reader of a FIFO gets a writer that comes and goes (or loses its
// silent writer), a writer to a FIFO gets a reader that drains it, a reader of the own pipe loses
// the pipe's writer.
class Occupant
{
public:
    Occupant(Kind kind, const QString &path, const QByteArray &bytes = {}, qint64 size = -1)
        : path(path)
    {
        switch (kind) {
        case Kind::Nothing:
            ok = true;
            break;
        case Kind::RegularFile:
            ok = writeFile(path, bytes, size);
            break;
        case Kind::LinkToRegularFile:
            ok = writeFile(path + QStringLiteral(".target"), bytes, size)
                && QFile::link(path + QStringLiteral(".target"), path);
            break;
        case Kind::EmptyFile:
            ok = writeFile(path, {}, -1);
            break;
        case Kind::Folder:
            ok = QDir().mkpath(path);
            break;
        case Kind::Fifo:
            ok = makeFifo(path);
            unblock = writerComesAndGoes(path);
            break;
        case Kind::FifoWithWriter: {
            // Read and write: the open does not wait, and the FIFO has a writer while it is held.
            ok = makeFifo(path);
            held->reset(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC));
            ok = ok && held->get() >= 0;
            const auto fd = held;
            unblock = [fd] { fd->reset(); };
            break;
        }
        case Kind::FifoWithReader:
            ok = makeFifo(path);
            held->reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ok = ok && held->get() >= 0;
            unblock = readerDrains(path);
            break;
        case Kind::LinkToFifo:
            ok = makeFifo(path + QStringLiteral(".target")) && QFile::link(path + QStringLiteral(".target"), path);
            unblock = writerComesAndGoes(path);
            break;
        case Kind::OwnPipe: {
            pipe = std::make_shared<OwnPipe>();
            ok = pipe->isValid();
            this->path = pipe->readerPath();
            const auto ownPipe = pipe;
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
            this->path = QStringLiteral("/dev/zero");
            ok = QFile::exists(this->path);
            break;
        }
        if (!unblock)
            unblock = [] {};
    }

    bool ok = false;
    QString path; // where the fixture is
    std::function<void()> unblock;

private:
    static bool writeFile(const QString &path, const QByteArray &bytes, qint64 size)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
            && (size < 0 || file.resize(size));
    }

    std::shared_ptr<Descriptor> held = std::make_shared<Descriptor>();
    std::shared_ptr<OwnPipe> pipe;
};

} // namespace SpecialFiles

Q_DECLARE_METATYPE(SpecialFiles::Kind)

// Watches the test's own thread for a freeze: unless done() comes within `graceMs`, it runs
// `unblock` on a thread of its own, every 100 ms until done(), and remembers that it had to.
// `graceMs` is no time limit on the work: only a wait that nothing else would ever end lasts it out.
class FreezeWatch
{
public:
    explicit FreezeWatch(std::function<void()> unblock, int graceMs = 15000)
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
    ~FreezeWatch()
    {
        done();
        thread.join();
    }
    FreezeWatch(const FreezeWatch &) = delete;
    FreezeWatch &operator=(const FreezeWatch &) = delete;

    void done()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            isDone = true;
        }
        finished.notify_all();
    }

    // Whether the watched work waited until the watch stepped in.
    bool steppedIn()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return stepped;
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool isDone = false;
    bool stepped = false;
    std::thread thread; // last: it starts once the members it uses exist
};
