#pragma once

// Files that are no regular files, made at test time (FIFOs, sockets, a pipe reached through
// /proc/self/fd), and a watch that ends a freeze that a test provokes on purpose, so that a program
// that waits on such a file makes the test fail instead of hanging it.

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace SpecialFiles {

bool makeFifo(const QString &path);

// A descriptor that closes itself; -1 when there is none.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd; }
    void reset(int other = -1);

private:
    int fd;
};

// A listening Unix socket bound at `path` (the file it makes is a socket); -1 on failure.
int listenOnSocket(const QString &path);

// A pipe of this process, its read end named "/proc/self/fd/N". Nothing is ever written, and the
// write end stays open, so a reader waits until closeWriter().
class OwnPipe
{
public:
    OwnPipe();
    bool isValid() const { return reader.get() >= 0; }
    QString readerPath() const;
    void closeWriter() { writer.reset(); }

private:
    Descriptor reader;
    Descriptor writer;
};

// Unblocking actions for FreezeWatch.

// Ends a reader's wait on the FIFO at `path`: a writer opens it and closes it again, so the reader
// gets past its open() and reads the end of the data.
std::function<void()> writerComesAndGoes(const QString &path);

// Ends a writer's wait on the FIFO at `path`: a reader opens it and takes whatever is written.
// Writes after the watch has gone fail with EPIPE instead of raising SIGPIPE.
std::function<void()> readerDrains(const QString &path);

// Ends a wait on either side of the FIFO at `path`: a reader comes and drains it (for a waiting
// writer), and a writer comes and goes (for a waiting reader, which then reads the end of the data).
std::function<void()> otherSideComes(const QString &path);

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
// wait on it for FreezeWatch: a FIFO gets the other side (a reader that loses the silent writer
// of FifoWithWriter, a writer to FifoWithReader a reader that drains it), a reader of the own pipe
// loses the pipe's writer.
class Occupant
{
public:
    Occupant(Kind kind, const QString &path, const QByteArray &bytes = {}, qint64 size = -1);

    bool ok = false;
    QString path; // where the fixture is
    std::function<void()> unblock;

private:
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
    explicit FreezeWatch(std::function<void()> unblock, int graceMs = 15000);
    ~FreezeWatch();
    FreezeWatch(const FreezeWatch &) = delete;
    FreezeWatch &operator=(const FreezeWatch &) = delete;

    void done();
    // Whether the watched work waited until the watch stepped in.
    bool steppedIn();

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool isDone = false;
    bool stepped = false;
    std::thread thread; // last: it starts once the members it uses exist
};
