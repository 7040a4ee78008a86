#include "saveresult.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gleanwell {

namespace {

constexpr int kMaxLinkHops = 40; // as the kernel allows

// The temporary file being written now, for removeUnfinishedOutput(): a
// plain buffer, read from a signal handler.
char g_unfinished[4096];
volatile std::sig_atomic_t g_haveUnfinished = 0;

void noteUnfinished(const QByteArray &name)
{
    g_haveUnfinished = 0;
    if (std::size_t(name.size()) < sizeof g_unfinished) {
        std::memcpy(g_unfinished, name.constData(), std::size_t(name.size()) + 1);
        g_haveUnfinished = 1;
    }
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString writeFailure(const QFile &file)
{
    // A short write without an error of its own is a full disk; so is one
    // whose error lost its cause on the way (written between other work).
    const bool causeKnown
            = file.error() != QFileDevice::NoError && file.errorString() != QLatin1String("Unknown error");
    return causeKnown ? file.errorString() : QStringLiteral("the disk may be full");
}

// Runs write() on an open descriptor through a QFile that leaves the
// descriptor open. An empty string when every byte went out.
QString writeToDescriptor(int fd, const std::function<bool(QIODevice &)> &write, QIODevice::OpenMode mode)
{
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | mode, QFileDevice::DontCloseHandle))
        return file.errorString();
    const bool written = write(file) && file.flush();
    const QString why = written ? QString() : writeFailure(file);
    file.close();
    return why;
}

// A reader that goes away makes a write to a pipe fail with EPIPE; the
// signal that comes with it is kept from ending the program.
class BrokenPipeGuard
{
public:
    BrokenPipeGuard()
    {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &m_old);
        m_wasPending = isPending();
    }
    ~BrokenPipeGuard()
    {
        if (!m_wasPending && isPending()) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec now{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    BrokenPipeGuard(const BrokenPipeGuard &) = delete;
    BrokenPipeGuard &operator=(const BrokenPipeGuard &) = delete;

private:
    static bool isPending()
    {
        sigset_t pending;
        sigemptyset(&pending);
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    sigset_t m_old{};
    bool m_wasPending = false;
};

// A device, FIFO or socket: opened as it is (no creating, no truncating) and
// written straight through. A FIFO's open waits for its reader.
SaveResult writeInPlace(const QByteArray &name, const std::function<bool(QIODevice &)> &write)
{
    BrokenPipeGuard guard;
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return SaveResult::failure(systemError(errno));
    struct stat st;
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        // Replaced by a file since it was looked at: not written in place.
        ::close(fd);
        return SaveResult::failure(QStringLiteral("it changed while it was being saved"));
    }
    QString why = writeToDescriptor(fd, write, QIODevice::Unbuffered);
    if (::close(fd) != 0 && why.isEmpty() && errno != EINTR)
        why = systemError(errno);
    return why.isEmpty() ? SaveResult::success() : SaveResult::failure(why);
}

// A new, empty file beside target, open for writing, created with mode (the
// umask applies). Its name goes to tempName.
int createTemporary(const QString &target, mode_t mode, QByteArray &tempName)
{
    const QFileInfo info(target);
    // A long file name leaves room for the temporary name's additions
    // within the 255 bytes a name may have.
    const QByteArray base = QFile::encodeName(info.fileName()).left(200);
    const QByteArray folder = QFile::encodeName(info.path());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray suffix;
        for (int i = 0; i < 8; ++i)
            suffix += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        tempName = folder + "/." + base + '.' + suffix + ".tmp";
        const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes target whole through a temporary file in its folder. existing is
// the target's status when it is a regular file already, else null.
SaveResult writeWholeFile(const QString &target, const struct stat *existing,
                          const std::function<bool(QIODevice &)> &write)
{
    const QByteArray targetName = QFile::encodeName(target);
    if (existing && ::access(targetName.constData(), W_OK) != 0)
        return SaveResult::failure(systemError(errno));
    QByteArray tempName;
    // An existing file's contents stay private until its own mode is set.
    const int fd = createTemporary(target, existing ? 0600 : 0666, tempName);
    if (fd < 0)
        return SaveResult::failure(systemError(errno));
    noteUnfinished(tempName);
    if (existing) {
        // The owner can only be given back by a process allowed to: else the
        // file becomes this user's, as any new file would. A file system
        // without permission bits keeps the private mode.
        [[maybe_unused]] const int owned = ::fchown(fd, existing->st_uid, existing->st_gid);
        [[maybe_unused]] const int moded = ::fchmod(fd, existing->st_mode & 07777);
    }
    QString why = writeToDescriptor(fd, write, {});
    if (why.isEmpty() && ::fsync(fd) != 0)
        why = systemError(errno);
    if (::close(fd) != 0 && why.isEmpty() && errno != EINTR)
        why = systemError(errno);
    if (why.isEmpty() && ::rename(tempName.constData(), targetName.constData()) != 0)
        why = systemError(errno);
    if (!why.isEmpty())
        ::unlink(tempName.constData());
    g_haveUnfinished = 0;
    return why.isEmpty() ? SaveResult::success() : SaveResult::failure(why);
}

// The name at the end of a chain of symbolic links, for a chain that ends
// at a name not taken yet. Each link's text is read relative to its folder.
bool followDanglingLinks(const QString &path, QString &target)
{
    QString current = path;
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        struct stat st;
        if (::lstat(QFile::encodeName(current).constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        QByteArray link(4096, '\0');
        const ssize_t length
                = ::readlink(QFile::encodeName(current).constData(), link.data(), std::size_t(link.size()));
        if (length < 0)
            return false;
        if (length >= link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        link.truncate(length);
        const QString text = QFile::decodeName(link);
        current = text.startsWith(QLatin1Char('/')) ? text : QFileInfo(current).path() + QLatin1Char('/') + text;
    }
    errno = ELOOP;
    return false;
}

// The folder a new file named target goes into: an empty string when it is
// there, else why not.
QString missingFolder(const QString &target)
{
    const QString folder = QFileInfo(target).absolutePath();
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("the folder %1 does not exist").arg(folder);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    return QString();
}

// The standard output or error stream when the file is the one the stream
// already writes to (/dev/stdout, a shell's "> file"), else -1.
int streamWritingTo(const struct stat &st)
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream;
        if (::fstat(fd, &stream) == 0 && stream.st_dev == st.st_dev && stream.st_ino == st.st_ino)
            return fd;
    }
    return -1;
}

} // namespace

void removeUnfinishedOutput() noexcept
{
    if (g_haveUnfinished)
        ::unlink(g_unfinished);
}

QString outputProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no file name was given");
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a file") : QString();
    if (errno != ENOENT && errno != ENOTDIR)
        return systemError(errno);
    QString target;
    if (!followDanglingLinks(path, target))
        return systemError(errno);
    return missingFolder(target);
}

SaveResult saveWhole(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    if (path.isEmpty())
        return SaveResult::failure(QStringLiteral("no file name was given"));
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return SaveResult::failure(QStringLiteral("it is a folder, not a file"));
        if (!S_ISREG(st.st_mode))
            return writeInPlace(name, write);
        if (const int stream = streamWritingTo(st); stream >= 0) {
            // Replacing the file would take it from under the stream (and
            // from whatever the shell writes to it before or after).
            const QString why = writeToDescriptor(stream, write, QIODevice::Unbuffered);
            return why.isEmpty() ? SaveResult::success() : SaveResult::failure(why);
        }
        // Through any links to the file itself, so that the links stay.
        char *real = ::realpath(name.constData(), nullptr);
        if (!real)
            return SaveResult::failure(systemError(errno));
        const QString target = QFile::decodeName(real);
        std::free(real);
        return writeWholeFile(target, &st, write);
    }
    if (errno != ENOENT && errno != ENOTDIR)
        return SaveResult::failure(systemError(errno));
    // A new name, or a link to one.
    QString target;
    if (!followDanglingLinks(path, target))
        return SaveResult::failure(systemError(errno));
    const QString folderProblem = missingFolder(target);
    if (!folderProblem.isEmpty())
        return SaveResult::failure(folderProblem);
    return writeWholeFile(target, nullptr, write);
}

} // namespace gleanwell
