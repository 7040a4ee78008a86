#pragma once

// The kinds of node an output can be pointed at, made in a test folder, and
// what each must look like once the program has written to it.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// What lstat says of a node: enough to see that it is still what it was.
struct NodeState
{
    bool exists = false;
    mode_t type = 0; // the S_IFMT bits
    mode_t permissions = 0; // the 07777 bits
    dev_t device = 0; // of a device node
    QByteArray linkText; // of a symbolic link

    bool operator==(const NodeState &o) const
    {
        return exists == o.exists && type == o.type && permissions == o.permissions && device == o.device
                && linkText == o.linkText;
    }
    QString describe() const
    {
        if (!exists)
            return QStringLiteral("nothing");
        return QStringLiteral("type %1 mode %2 device %3 link \"%4\"")
                .arg(type, 0, 8)
                .arg(permissions, 0, 8)
                .arg(quint64(device))
                .arg(QString::fromLocal8Bit(linkText));
    }
};

inline NodeState nodeState(const QString &path)
{
    NodeState node;
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0)
        return node;
    node.exists = true;
    node.type = st.st_mode & S_IFMT;
    node.permissions = st.st_mode & 07777;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        node.device = st.st_rdev;
    if (S_ISLNK(st.st_mode)) {
        QByteArray text(4096, '\0');
        const ssize_t n = ::readlink(name.constData(), text.data(), std::size_t(text.size()));
        text.truncate(n < 0 ? 0 : n);
        node.linkText = text;
    }
    return node;
}

inline mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// One target: made by make(), then checked by verifyAfter() once the
// program has written to path.
class OutputTarget
{
public:
    enum class Outcome { Written, Discarded, Refused };

    static QStringList kinds()
    {
        return {"new file",         "existing 0600",    "symlink",   "symlink chain", "dangling symlink",
                "fifo with reader", "character device", "/dev/full", "folder",        "missing folder"};
    }

    QString path; // the name the program is given
    Outcome outcome = Outcome::Written;
    QString reason; // part of the failure message when refused

    OutputTarget() = default;
    OutputTarget(const OutputTarget &) = delete;
    OutputTarget &operator=(const OutputTarget &) = delete;
    ~OutputTarget()
    {
        if (m_reader.state() != QProcess::NotRunning) {
            m_reader.kill();
            m_reader.waitForFinished();
        }
    }

    // Makes a target of the kind in dir, for an output named fileName. An
    // empty string when it is ready, else why it cannot be made here.
    QString make(const QString &kind, const QString &dir, const QString &fileName)
    {
        m_dir = dir;
        path = dir + QLatin1Char('/') + fileName;
        const QByteArray old(20000, 'z'); // longer than any new contents: no old tail may stay
        const mode_t fresh = 0666 & ~currentUmask();
        if (kind == "new file") {
            setLanding(path, fresh);
        } else if (kind == "existing 0600") {
            makeFile(path, old, 0600);
            setLanding(path, 0600);
        } else if (kind == "symlink") {
            makeFile(dir + "/real-" + fileName, old, 0664);
            makeLink("real-" + fileName, path);
            setLanding(dir + "/real-" + fileName, 0664);
        } else if (kind == "symlink chain") {
            // Two links, each relative to its own folder, to a file in a third.
            QDir(dir).mkpath("links");
            QDir(dir).mkpath("files");
            makeFile(dir + "/files/real", old, 0600);
            makeLink("links/middle", path);
            makeLink("../files/real", dir + "/links/middle");
            setLanding(dir + "/files/real", 0600);
        } else if (kind == "dangling symlink") {
            QDir(dir).mkpath("files");
            makeLink("files/made", path);
            setLanding(dir + "/files/made", fresh);
        } else if (kind == "fifo with reader") {
            if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
                return QStringLiteral("mkfifo failed");
            m_captured = m_capture.filePath("captured");
            m_reader.setStandardOutputFile(m_captured);
            m_reader.start(QStringLiteral("cat"), {path});
            if (!m_reader.waitForStarted())
                return QStringLiteral("cat did not start");
        } else if (kind == "character device") {
            if (::geteuid() != 0)
                return QStringLiteral("making a device node needs root");
            if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                return QStringLiteral("mknod failed");
            outcome = Outcome::Discarded;
        } else if (kind == "/dev/full") {
            path = QStringLiteral("/dev/full");
            if (nodeState(path).type != S_IFCHR)
                return QStringLiteral("no /dev/full here");
            outcome = Outcome::Refused;
            reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
        } else if (kind == "folder") {
            QDir(dir).mkpath(fileName);
            makeFile(path + "/keep", "kept", 0644);
            m_keepsFile = true;
            outcome = Outcome::Refused;
            reason = QStringLiteral("folder");
        } else if (kind == "missing folder") {
            path = dir + "/missing/" + fileName;
            outcome = Outcome::Refused;
            reason = dir + "/missing";
        } else {
            return QStringLiteral("unknown kind ") + kind;
        }
        m_before = tree();
        m_nodeBefore = nodeState(path);
        return QString();
    }

    // The bytes the program delivered: those of the file it wrote, or those
    // the FIFO's reader read.
    QByteArray arrived()
    {
        if (!m_captured.isEmpty()) {
            // Should the program never have opened the FIFO, this gives the
            // reader its end of file.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            if (!m_reader.waitForFinished(30000))
                return QByteArray("<the FIFO's reader did not finish>");
            QFile f(m_captured);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        }
        QFile f(m_landing);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    bool hasData() const { return outcome == Outcome::Written; }

    // Every node is still what it was, the written file has its mode, and
    // no other file came or went (no temporary file left anywhere).
    void verifyAfter() const
    {
        QMap<QString, NodeState> expected = m_before;
        if (!m_landing.isEmpty() && outcome == Outcome::Written) {
            NodeState written;
            written.exists = true;
            written.type = S_IFREG;
            written.permissions = m_landingMode;
            expected[relative(m_landing)] = written;
        }
        const QMap<QString, NodeState> after = tree();
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            QVERIFY2(expected.contains(it.key()), qPrintable("unexpected " + it.key() + ": " + it.value().describe()));
            QVERIFY2(expected.value(it.key()) == it.value(),
                     qPrintable(it.key() + " is " + it.value().describe() + ", expected "
                                + expected.value(it.key()).describe()));
        }
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(after.contains(it.key()), qPrintable("gone: " + it.key()));
        if (!path.startsWith(m_dir + QLatin1Char('/'))) {
            // A device elsewhere: still the node it was, and nothing beside it.
            QVERIFY2(nodeState(path) == m_nodeBefore, qPrintable(path + " is " + nodeState(path).describe()));
            const QFileInfo info(path);
            QCOMPARE(QDir(info.path())
                             .entryList({"." + info.fileName() + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System),
                     QStringList());
        }
        if (m_keepsFile) {
            QFile keep(path + "/keep");
            QVERIFY(keep.open(QIODevice::ReadOnly));
            QCOMPARE(keep.readAll(), QByteArray("kept"));
        }
    }

private:
    static void makeFile(const QString &file, const QByteArray &bytes, mode_t mode)
    {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        f.close();
        ::chmod(QFile::encodeName(file).constData(), mode);
    }
    static void makeLink(const QString &text, const QString &link)
    {
        [[maybe_unused]] const int made
                = ::symlink(QFile::encodeName(text).constData(), QFile::encodeName(link).constData());
    }
    void setLanding(const QString &file, mode_t mode)
    {
        m_landing = file;
        m_landingMode = mode;
    }
    QString relative(const QString &file) const { return QDir(m_dir).relativeFilePath(file); }
    // Every node under the test folder (and the one named, when elsewhere).
    QMap<QString, NodeState> tree() const
    {
        QMap<QString, NodeState> nodes;
        QDirIterator it(m_dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            nodes.insert(relative(file), nodeState(file));
        }
        return nodes;
    }

    QString m_dir;
    QString m_landing; // the regular file the bytes must arrive in
    mode_t m_landingMode = 0;
    QMap<QString, NodeState> m_before;
    NodeState m_nodeBefore;
    bool m_keepsFile = false; // a folder in the way, with a file in it
    QTemporaryDir m_capture; // outside the test folder: what the FIFO's reader read
    QString m_captured;
    QProcess m_reader;
};
