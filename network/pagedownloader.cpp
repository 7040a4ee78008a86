#include "pagedownloader.h"
#include "transferloop.h"

#include "url/urlrules.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <atomic>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gleanwell {

namespace {

// Whether a request to url is given the login meant for origin: the same
// place, or that host's https on its own port when the login was given for
// its plain http (a site moving its visitors to https).
bool loginGoesTo(const QString &origin, const QUrl &url)
{
    const QString target = urlrules::origin(url);
    if (target == origin)
        return true;
    const QLatin1String plain("http://"), secure("https://");
    return origin.startsWith(plain) && origin.endsWith(QLatin1String(":80")) && target.startsWith(secure)
            && target.endsWith(QLatin1String(":443"))
            && QStringView(origin).sliced(plain.size()).chopped(3)
            == QStringView(target).sliced(secure.size()).chopped(4);
}

constexpr int kMaxRedirects = 20;
// Bytes libcurl reads from a socket at once.
constexpr long kReceiveBufferSize = 64 * 1024;
// A header larger than this is a server's flood, not a page's header.
constexpr qint64 kMaxHeaderSize = 256 * 1024;

using urlrules::kMaxUrlBytes;

// Error numbers of a read that cannot start, as shown in the error box.
constexpr int kUnknownProtocol = 301;
// An answer without a status line: HTTP/0.9, which is not read, or the
// frames of a server that speaks HTTP/2 alone. A frame's header is 9 bytes:
// length (3), type, flags, stream (4).
constexpr qsizetype kFrameHeader = 9;
const char *const kHttp09 = "Received HTTP/0.9 when not allowed";
const char *const kOnlyH2c = "the server speaks only HTTP/2 without TLS (h2c)";

// Whether the start of an answer is a frame a server that speaks HTTP/2
// alone sends first on a connection: SETTINGS (whose length is a multiple
// of 6) or GOAWAY, both on stream 0.
bool startsWithHttp2Frame(const QByteArray &bytes)
{
    if (bytes.size() < kFrameHeader)
        return false;
    const auto byte = [&bytes](int i) { return uchar(bytes.at(i)); };
    const quint32 length = quint32(byte(0)) << 16 | quint32(byte(1)) << 8 | byte(2);
    const quint32 stream = quint32(byte(5) & 0x7F) << 24 | quint32(byte(6)) << 16 | quint32(byte(7)) << 8 | byte(8);
    const uchar type = byte(3);
    return stream == 0 && ((type == 0x4 && length % 6 == 0) || type == 0x7);
}
constexpr int kInvalidUrl = 302;

// The program is out of open files or memory: the page is not to blame.
bool outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Overwrites a password's bytes in a buffer of this program's own (as
// toUtf8() makes) before it goes; a buffer shared with another copy is only
// let go. libcurl keeps copies of its own, and the texts the password came
// from are not wiped.
void wipe(QByteArray &secret)
{
    if (secret.isDetached() && !secret.isEmpty())
        std::memset(secret.data(), 0, std::size_t(secret.size()));
    secret = QByteArray();
}

} // namespace

// One downloader's side of libcurl: its handle, and what the callbacks saw
// of the answer on the way, for catchUp() to report once libcurl's turn is
// over. The callbacks never emit: a slot could remove the transfer, or start
// another one, from inside libcurl.
struct PageDownloader::Transfer final : TransferLoop::Client
{
    explicit Transfer(PageDownloader &owner);
    ~Transfer();
    void transferMoved() override { owner.catchUp(); }
    void setUp();
    // A temporary file beside the page file, renamed into place at the end.
    // The page is a scratch copy, so it is not synced to disk.
    bool openFile();
    bool keepFile(const QByteArray &pagePath);
    void dropFile();
    void newRequest();
    void newAnswer();
    // A failure found inside a callback; false, for libcurl to end the transfer.
    bool stop(const QString &reason, DownloadResult::Status status);

    static size_t onHeader(char *data, size_t size, size_t count, void *transfer);
    static size_t onBody(char *data, size_t size, size_t count, void *transfer);
    static curl_socket_t onOpenSocket(void *transfer, curlsocktype, curl_sockaddr *address);

    PageDownloader &owner;
    std::shared_ptr<TransferLoop> loop = TransferLoop::forThisThread();
    CURL *easy = curl_easy_init();
    bool attached = false;
    int file = -1;
    QByteArray filePath;
    char error[CURL_ERROR_SIZE] = {};
    // Through which proxy, for this request; empty for none.
    QByteArray proxy, proxyUser, proxyPassword;
    bool withLogin = false;

    int socketError = 0;
    bool socketOpened = false;
    long status = 0;
    QByteArray reason;
    bool hadLocation = false;
    bool headersDone = false;
    bool headersHandled = false;
    bool bodyIsPage = false;
    QByteArray contentType;
    QByteArray unheaded; // the start of an answer without a status line
    qint64 declared = -1;
    bool redirecting = false;
    bool chunked = false;
    qint64 statedLength = -1; // the Content-Length header's; -1: none
    qint64 headerBytes = 0;
    qint64 discarded = 0;
    bool cut = false; // the body was cut at cutAt(): the rest is not wanted
    bool received = false; // pieces went to the body sink this turn
    bool paused = false; // the body sink asked to wait
    QString problem;
    DownloadResult::Status problemStatus = DownloadResult::Status::Failed;
};

PageDownloader::Transfer::Transfer(PageDownloader &owner) : owner(owner)
{
    loop->join();
    if (easy)
        setUp();
}

void PageDownloader::Transfer::setUp()
{
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &TransferLoop::closeSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, loop.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // An answer without a status line comes to onBody(), to be told apart
    // from a server that speaks HTTP/2 alone; neither is read as a page.
    curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 1L);
    // Every encoding libcurl can undo; the size limit counts the bytes after.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    // Cookies live as long as the downloader, for the sites that set one
    // before they show a page.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    // The proxy is ours to choose for each request, no_proxy included.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
}

PageDownloader::Transfer::~Transfer()
{
    if (easy)
        curl_easy_cleanup(easy);
    wipe(proxyPassword);
    dropFile();
    loop->leave(this);
}

bool PageDownloader::Transfer::openFile()
{
    static std::atomic<quint64> made{0};
    static const QByteArray process = QByteArray::number(qint64(::getpid()));
    const QByteArray page = QFile::encodeName(owner.m_pageFilePath);
    const qsizetype slash = page.lastIndexOf('/');
    const QByteArray stem = page.left(slash + 1) + '.' + page.mid(slash + 1) + '.' + process + '-';
    for (int tries = 0; tries < 100; ++tries) {
        filePath = stem + QByteArray::number(++made);
        file = ::open(filePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (file >= 0 || errno != EEXIST)
            return file >= 0;
    }
    return false;
}

bool PageDownloader::Transfer::keepFile(const QByteArray &pagePath)
{
    if (::rename(filePath.constData(), pagePath.constData()) != 0)
        return false;
    ::close(file);
    file = -1;
    return true;
}

void PageDownloader::Transfer::dropFile()
{
    if (file < 0)
        return;
    ::close(file);
    ::unlink(filePath.constData());
    file = -1;
}

void PageDownloader::Transfer::newRequest()
{
    error[0] = 0;
    socketError = 0;
    socketOpened = false;
    problem.clear();
    newAnswer();
}

void PageDownloader::Transfer::newAnswer()
{
    status = 0;
    reason.clear();
    hadLocation = headersDone = headersHandled = bodyIsPage = false;
    closeAnnounced = chunked = false;
    statedLength = -1;
    contentType.clear();
    unheaded.clear();
    declared = -1;
    redirecting = false;
    headerBytes = 0;
    discarded = 0;
    cut = false;
}

bool PageDownloader::Transfer::stop(const QString &reason, DownloadResult::Status status)
{
    problem = reason;
    problemStatus = status;
    return false;
}

curl_socket_t PageDownloader::Transfer::onOpenSocket(void *transfer, curlsocktype, curl_sockaddr *address)
{
    auto *t = static_cast<Transfer *>(transfer);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) {
        t->socketError = errno;
        return CURL_SOCKET_BAD;
    }
    t->socketOpened = true;
    t->owner.m_sinceData.start();
    t->loop->markMoved(t);
    return fd;
}

size_t PageDownloader::Transfer::onHeader(char *data, size_t size, size_t count, void *transfer)
{
    auto *t = static_cast<Transfer *>(transfer);
    const size_t bytes = size * count;
    t->owner.m_sinceData.start();
    t->headerBytes += qint64(bytes);
    if (t->headerBytes > kMaxHeaderSize) {
        t->loop->markMoved(t);
        return t->stop(QStringLiteral("header larger than %1").arg(sizeText(kMaxHeaderSize)),
                       DownloadResult::Status::OverLimit);
    }
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer: after a 1xx, or to a request that gives the login.
        t->newAnswer();
        const QList<QByteArray> parts = line.split(' ');
        t->status = parts.size() > 1 ? parts.at(1).toLong() : 0;
        // HTTP/1.0 closes after its answer unless it says otherwise.
        t->closeAnnounced = !line.startsWith("HTTP/1.1");
        const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        t->reason = reasonAt < 0 ? QByteArray() : line.mid(reasonAt + 1).trimmed();
    } else if (line.isEmpty()) {
        if (t->status < 200 || t->headersDone)
            return bytes; // a 1xx answer, or the trailers of a body
        t->headersDone = true;
        const char *type = nullptr;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            t->contentType = type;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            t->declared = length;
        // A body of no stated length ends where the connection does.
        if (t->declared < 0 && !t->chunked && t->status != 204 && t->status != 304)
            t->closeAnnounced = true;
        // Where a redirect leads is known once its body is in.
        t->redirecting = t->status >= 300 && t->status < 400 && t->hadLocation;
        t->bodyIsPage = t->status < 400 && !t->redirecting;
        t->loop->markMoved(t);
    } else if (line.size() > 9 && qstrnicmp(line.constData(), "location:", 9) == 0) {
        t->hadLocation = true;
    } else if (line.size() > 11 && qstrnicmp(line.constData(), "connection:", 11) == 0) {
        const QByteArray value = line.mid(11).toLower();
        if (value.contains("close"))
            t->closeAnnounced = true;
        else if (value.contains("keep-alive"))
            t->closeAnnounced = false;
    } else if (line.size() > 18 && qstrnicmp(line.constData(), "transfer-encoding:", 18) == 0) {
        t->chunked = line.mid(18).toLower().contains("chunked");
    } else if (!t->headersDone && line.size() > 15 && qstrnicmp(line.constData(), "content-length:", 15) == 0) {
        // Two lengths: where the answer ends cannot be known, and what
        // follows it may be taken for its body or for the next answer.
        // ("35" and "035" are one; a trailer's line is no length.)
        bool number = false;
        const qint64 length = line.mid(15).trimmed().toLongLong(&number);
        if (number && t->statedLength >= 0 && length != t->statedLength) {
            t->loop->markMoved(t);
            return t->stop(QStringLiteral("the answer states two different lengths"), DownloadResult::Status::Failed);
        }
        if (number)
            t->statedLength = length;
    }
    return bytes;
}

size_t PageDownloader::Transfer::onBody(char *data, size_t size, size_t count, void *transfer)
{
    auto *t = static_cast<Transfer *>(transfer);
    PageDownloader &d = t->owner;
    const qint64 bytes = qint64(size * count);
    d.m_sinceData.start();
    t->loop->markMoved(t);
    if (!t->problem.isEmpty())
        return 0;
    if (t->status == 0) {
        // No status line came: its first bytes say what the server speaks.
        t->unheaded.append(data, qsizetype(qMin<qint64>(bytes, kFrameHeader - t->unheaded.size())));
        if (t->unheaded.size() < kFrameHeader)
            return size_t(bytes);
        return t->stop(QLatin1String(startsWithHttp2Frame(t->unheaded) ? kOnlyH2c : kHttp09),
                       DownloadResult::Status::Failed);
    }
    if (!t->bodyIsPage) {
        // The body of a redirect or of an error is not the page.
        t->discarded += bytes;
        if (t->discarded > d.m_maxSize)
            return t->stop(d.limitText(), DownloadResult::Status::OverLimit);
        return size_t(bytes);
    }
    qint64 wanted = bytes;
    if (d.m_cutAt >= 0 && d.m_bytes + bytes > d.m_cutAt) {
        wanted = d.m_cutAt - d.m_bytes;
        t->cut = true;
    }
    if (d.m_cutAt < 0 && d.m_bytes + wanted > d.m_maxSize)
        return t->stop(d.limitText(), DownloadResult::Status::OverLimit);
    if (d.m_bodySink) {
        if (wanted > 0) {
            switch (d.m_bodySink(data, std::size_t(wanted))) {
            case BodyTaken::Taken:
                break;
            case BodyTaken::Wait:
                // The same bytes come again once the transfer goes on.
                t->cut = false;
                t->paused = true;
                return CURL_WRITEFUNC_PAUSE;
            case BodyTaken::Failed:
                return t->stop(systemError(ENOMEM), DownloadResult::Status::NoResources);
            }
            t->received = true;
        }
        d.m_bytes += wanted;
        return t->cut ? 0 : size_t(bytes);
    }
    if (t->file < 0 && !t->openFile())
        return t->stop(d.saveFailure(systemError(errno)), DownloadResult::Status::NotSaved);
    for (qint64 done = 0; done < wanted;) {
        const ssize_t written = ::write(t->file, data + done, size_t(wanted - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return t->stop(d.saveFailure(systemError(written < 0 ? errno : ENOSPC)), DownloadResult::Status::NotSaved);
        done += written;
    }
    d.m_bytes += wanted;
    // Ending the transfer here is libcurl's way to stop reading a body.
    return t->cut ? 0 : size_t(bytes);
}

PageDownloader::PageDownloader(QObject *parent) : QObject(parent), m_transfer(std::make_unique<Transfer>(*this))
{
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, &PageDownloader::onStalled);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &PageDownloader::onTimedOut);
}

PageDownloader::~PageDownloader()
{
    dropRead();
    m_transfer.reset();
}

void PageDownloader::setLogin(const QString &user, const QString &password)
{
    m_user = user;
    m_password = user.isEmpty() ? QString() : password;
}

QString PageDownloader::userAgent()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(GLEANWELL_VERSION);
    return QStringLiteral("Gleanwell/%1 (e-mail address harvester)").arg(version);
}

QString PageDownloader::sizeText(qint64 bytes)
{
    // Exact: in the largest unit that divides it, else in bytes.
    const struct
    {
        qint64 size;
        const char *unit;
    } units[] = {{qint64(1) << 30, "GB"}, {qint64(1) << 20, "MB"}, {qint64(1) << 10, "KB"}};
    for (const auto &u : units) {
        if (bytes >= u.size && bytes % u.size == 0)
            return QStringLiteral("%1 %2").arg(bytes / u.size).arg(QLatin1String(u.unit));
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString PageDownloader::secondsText(int milliseconds)
{
    return QStringLiteral("%1 s").arg(QString::number(milliseconds / 1000.0, 'g', 6));
}

bool PageDownloader::start()
{
    if (m_downloading)
        return false;
    if ((m_pageFilePath.isEmpty() && !m_bodySink) || m_url.isEmpty())
        return false;

    QUrl url(m_url, QUrl::TolerantMode);
    int number = 0;
    QString description;
    const QString scheme = url.scheme().toLower();
    if (m_url.contains(QChar(0))) {
        // Which address was meant is anybody's guess.
        number = kInvalidUrl;
        description = QStringLiteral("The URL holds a NUL character");
    } else if (!url.isValid()) {
        number = kInvalidUrl;
        // Qt's words go on to repeat the address, its password included.
        QString why = url.errorString();
        if (const qsizetype cut = why.indexOf(QLatin1String("; source was")); cut >= 0)
            why.truncate(cut);
        description = QStringLiteral("Invalid URL: %1").arg(why);
    } else if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        number = kUnknownProtocol;
        description = scheme.isEmpty() ? QStringLiteral("The URL has no scheme")
                                       : QStringLiteral("unsupported scheme \"%1\"").arg(scheme);
    } else if (url.host().isEmpty()) {
        number = kInvalidUrl;
        description = QStringLiteral("The URL has no host name");
    } else if (const qsizetype length = url.toEncoded().size(); length > kMaxUrlBytes) {
        number = kInvalidUrl;
        description
                = QStringLiteral("The URL is too long (%1; at most %2)").arg(sizeText(length), sizeText(kMaxUrlBytes));
    }
    if (number != 0) {
        DownloadResult result;
        result.status = DownloadResult::Status::NotStarted;
        result.errorCode = number;
        result.errorText = QStringLiteral("Could not begin download (%1)").arg(description);
        result.detail = description;
        finish(result);
        return false;
    }

    // A login written into the address ("user:password@") is its server's,
    // given as a typed one is; the address goes out without it.
    const QUrl source = m_loginSource.isEmpty() ? url : QUrl(m_loginSource, QUrl::TolerantMode);
    m_attemptUser = source.userName(QUrl::FullyDecoded);
    m_attemptPassword = source.password(QUrl::FullyDecoded);
    if (m_attemptUser.isEmpty()) {
        m_attemptUser = m_user;
        m_attemptPassword = m_password;
    }
    url.setUserInfo(QString());
    const int timeLimit = std::exchange(m_timeLeftMs, -1);
    if (!useProxyFor(url))
        return false;
    m_loginHost = urlrules::origin(source);
    m_redirectsLeft = kMaxRedirects;
    m_retried = false;
    m_downloading = true;
    if (!sendRequest(url))
        return false;
    // Data now and then restarts the stall timer, never this one: a server
    // that drips a byte at a time cannot hold a run up for long.
    m_deadline.start(timeLimit >= 0 ? qMax(1, timeLimit) : m_maxTimeMs);
    return true;
}

bool PageDownloader::keptConnection() const
{
    return m_transfer->connectionKept;
}

bool PageDownloader::retriedOnANewConnection()
{
    Transfer &t = *m_transfer;
    if (t.status != 0 || t.socketOpened || m_retried)
        return false;
    m_retried = true;
    t.loop->distrust(t.origin);
    ++m_attempt;
    t.attached = false;
    t.loop->remove(t.easy);
    sendRequest(m_currentUrl);
    return true;
}

bool PageDownloader::sendRequest(const QUrl &url)
{
    Transfer &t = *m_transfer;
    t.newRequest();
    m_host = url.host();
    m_currentUrl = url;
    m_bytes = 0;
    m_total = 0;
    m_lastReported = -1;
    m_progressClock.invalidate();
    m_begun = false;
    if (!t.easy) {
        fail(systemError(ENOMEM), DownloadResult::Status::NoResources);
        return false;
    }
    CURL *easy = t.easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_userAgent.toUtf8().constData());
    // A server that once sent what nobody asked for gets a connection of
    // its own for each request.
    t.origin = urlrules::origin(url).toStdString();
    const bool trusted = t.loop->mayReuse(t.origin);
    // A plain page through an http proxy goes on the proxy's connection,
    // which libcurl would give to the next page of any server: what one
    // server sends behind its answer could become another's page. Such a
    // connection is not kept.
    const bool sharedProxy = (t.proxy.startsWith("http://") || t.proxy.startsWith("https://"))
            && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    t.keepConnection = m_keepAlive && trusted && !sharedProxy;
    static curl_slist *const closing = curl_slist_append(nullptr, "Connection: close");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.keepConnection ? nullptr : closing);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, long(!t.keepConnection));
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, long(!trusted));
    curl_easy_setopt(easy, CURLOPT_PROXY, t.proxy.constData());
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, t.proxyUser.isEmpty() ? nullptr : t.proxyUser.constData());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, t.proxyPassword.isEmpty() ? nullptr : t.proxyPassword.constData());
    // The login goes to the host the user gave it for, and only when that
    // host asks: with two methods allowed, libcurl first asks without.
    t.withLogin = !m_attemptUser.isEmpty() && loginGoesTo(m_loginHost, url);
    QByteArray user = t.withLogin ? m_attemptUser.toUtf8() : QByteArray();
    QByteArray password = t.withLogin ? m_attemptPassword.toUtf8() : QByteArray();
    // No method at all for another host: nothing of the way the login was
    // last given carries over to a request that does not give it.
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, t.withLogin ? CURLAUTH_BASIC | CURLAUTH_DIGEST : CURLAUTH_NONE);
    curl_easy_setopt(easy, CURLOPT_USERNAME, t.withLogin ? user.constData() : nullptr);
    curl_easy_setopt(easy, CURLOPT_PASSWORD, t.withLogin ? password.constData() : nullptr);
    // Redirects are ours to follow, each one a request of its own; should
    // libcurl follow one, it gives no login to another host.
    curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    wipe(password);
    m_sinceData.start();
    m_stall.start(m_stallTimeoutMs);
    if (!t.loop->add(easy, &t)) {
        fail(systemError(errno != 0 ? errno : ENOMEM), DownloadResult::Status::NoResources);
        return false;
    }
    t.attached = true;
    return true;
}

void PageDownloader::cancel()
{
    if (!m_downloading)
        return;
    dropRead();
    m_downloading = false;
}

void PageDownloader::pause()
{
    Transfer &t = *m_transfer;
    if (!m_downloading || m_paused || !t.attached)
        return;
    curl_easy_pause(t.easy, CURLPAUSE_RECV);
    holdTimers();
}

void PageDownloader::holdTimers()
{
    // Time held here is not the page's.
    m_paused = true;
    m_deadlineLeftMs = qMax(1, m_deadline.remainingTime());
    m_stall.stop();
    m_deadline.stop();
}

void PageDownloader::resume()
{
    Transfer &t = *m_transfer;
    if (!m_paused)
        return;
    m_paused = false;
    if (!m_downloading || !t.attached)
        return;
    m_sinceData.start();
    m_stall.start(m_stallTimeoutMs);
    m_deadline.start(m_deadlineLeftMs);
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
}

void PageDownloader::dropIdleConnections()
{
    m_transfer->loop->dropIdleConnections();
}

void PageDownloader::catchUp()
{
    Transfer &t = *m_transfer;
    if (!m_downloading || !t.attached)
        return;
    if (!t.problem.isEmpty()) {
        if (!retriedOnANewConnection())
            fail(t.problem, t.problemStatus);
        return;
    }
    const quint64 attempt = m_attempt;
    if (t.paused) {
        t.paused = false;
        holdTimers();
    }
    if (t.received) {
        t.received = false;
        emit bodyReceived();
        if (attempt != m_attempt)
            return;
    }
    if (t.headersDone && !t.headersHandled) {
        t.headersHandled = true;
        if (!onHeaders() || attempt != m_attempt)
            return;
    }
    // Progress by the bytes saved, a few times a second at most.
    if (m_begun && m_bytes != m_lastReported && (!m_progressClock.isValid() || m_progressClock.elapsed() >= 100)) {
        m_progressClock.start();
        m_lastReported = m_bytes;
        emit progress(m_bytes, m_total);
        if (attempt != m_attempt)
            return;
    }
    if (t.done)
        onDone();
}

bool PageDownloader::onHeaders()
{
    const Transfer &t = *m_transfer;
    if (t.redirecting)
        return true; // followed once its body is in, so that the connection stays
    if (t.status >= 400) {
        // Asked for the login: libcurl asks again with it, or ends with this answer.
        if (t.status == 401 && t.withLogin)
            return true;
        fail(httpFailure());
        return false;
    }
    m_begun = true;
    m_total = qMax<qint64>(t.declared, 0);
    if (m_cutAt >= 0)
        m_total = qMin(m_total, m_cutAt);
    else if (overSize(m_total))
        return false;
    if (t.contentType.isEmpty())
        return true;
    const quint64 attempt = m_attempt;
    emit mimeTypeKnown(QString::fromLatin1(t.contentType));
    return attempt == m_attempt;
}

void PageDownloader::onDone()
{
    Transfer &t = *m_transfer;
    m_stall.stop();
    if (t.result != CURLE_OK && !t.cut) {
        long osError = 0;
        curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &osError);
        const int error = t.socketError != 0 ? t.socketError : int(osError);
        QString reason = QString::fromLocal8Bit(t.error).trimmed();
        if (reason.isEmpty())
            reason = QString::fromLatin1(curl_easy_strerror(t.result));
        // A request went out, on a new connection or on one kept from an
        // earlier page.
        long requestBytes = 0;
        curl_easy_getinfo(t.easy, CURLINFO_REQUEST_SIZE, &requestBytes);
        if (t.result == CURLE_OUT_OF_MEMORY && (t.socketOpened || requestBytes > 0) && !t.headersDone) {
            // How libcurl refuses a header line longer than it reads: the
            // server's doing, not a lack of memory here.
            fail(QStringLiteral("header line larger than %1").arg(sizeText(CURL_MAX_HTTP_HEADER)),
                 DownloadResult::Status::OverLimit);
            return;
        }
        if (outOfResources(error) || t.result == CURLE_OUT_OF_MEMORY) {
            fail(systemError(error != 0 ? error : ENOMEM), DownloadResult::Status::NoResources);
            return;
        }
        if (t.result == CURLE_COULDNT_CONNECT && error != 0) {
            reason = systemError(error);
            // Through a proxy, the only connection made is the proxy's.
            if (!t.proxy.isEmpty())
                reason = QStringLiteral("proxy %1: %2")
                                 .arg(ProxySettings::withoutUserParts(QString::fromUtf8(t.proxy)), reason);
        } else if (t.result == CURLE_COULDNT_RESOLVE_HOST) {
            reason = QStringLiteral("Host %1 not found").arg(m_host);
        } else if (t.result == CURLE_PEER_FAILED_VERIFICATION) {
            for (const char *prefix : {"SSL certificate problem: ", "SSL: "}) {
                if (reason.startsWith(QLatin1String(prefix)))
                    reason.remove(0, qsizetype(std::strlen(prefix)));
            }
            reason.prepend(QLatin1String("certificate: "));
        }
        // libcurl's words may name a proxy or a page with its password.
        fail(ProxySettings::withoutUserParts(reason));
        return;
    }
    if (t.status == 0 && !t.unheaded.isEmpty()) {
        if (!retriedOnANewConnection())
            fail(QLatin1String(kHttp09)); // ended before a frame's header was in
        return;
    }
    if (t.redirecting) {
        const char *target = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &target);
        const QUrl url = QUrl::fromEncoded(QByteArray(target), QUrl::TolerantMode);
        if (!target || !url.isValid()) {
            fail(QStringLiteral("Redirected to an address that cannot be read"));
            return;
        }
        onRedirected(url);
        return;
    }
    if (t.status >= 400) {
        fail(httpFailure());
        return;
    }
    if (m_bytes == 0) {
        fail(QStringLiteral("Zero bytes retrieved"), DownloadResult::Status::Empty);
        return;
    }
    if (!m_bodySink && !t.keepFile(QFile::encodeName(m_pageFilePath))) {
        fail(saveFailure(systemError(errno)), DownloadResult::Status::NotSaved);
        return;
    }
    const qint64 bytes = m_bytes;
    const qint64 total = m_total > 0 ? m_total : bytes;
    const bool reportEnd = m_lastReported != bytes;
    dropRead();
    m_downloading = false;
    if (reportEnd)
        emit progress(bytes, total); // end of download data
    DownloadResult result;
    result.status = DownloadResult::Status::Saved;
    result.httpStatus = int(t.status);
    result.bytes = bytes;
    emit finished(result);
}

void PageDownloader::onRedirected(const QUrl &url)
{
    if (!m_followRedirects) {
        DownloadResult result;
        result.status = DownloadResult::Status::Redirected;
        result.httpStatus = int(m_transfer->status);
        result.redirectTo = url;
        result.timeLeftMs = m_deadline.isActive() ? qMax(1, m_deadline.remainingTime()) : m_maxTimeMs;
        finish(result);
        return;
    }
    if (const QString refused = urlrules::redirectRefusal(m_currentUrl, url); !refused.isEmpty()) {
        fail(refused);
        return;
    }
    if (m_redirectsLeft == 0) {
        fail(QStringLiteral("Too many redirects"));
        return;
    }
    --m_redirectsLeft;
    const int deadlineLeft = qMax(1, m_deadline.remainingTime());
    dropRead();
    // The new host may have a proxy of its own, or none (no_proxy).
    if (!useProxyFor(url))
        return;
    if (sendRequest(url))
        m_deadline.start(deadlineLeft);
}

bool PageDownloader::useProxyFor(const QUrl &url)
{
    const ProxySettings::Choice choice = m_proxy.proxyFor(url);
    if (!choice.problem.isEmpty()) {
        fail(choice.problem);
        return false;
    }
    Transfer &t = *m_transfer;
    wipe(t.proxyPassword);
    t.proxy = choice.proxy.address;
    t.proxyUser = choice.proxy.user.toUtf8();
    t.proxyPassword = choice.proxy.password.toUtf8();
    return true;
}

QString PageDownloader::httpFailure() const
{
    const Transfer &t = *m_transfer;
    const QString reason = QString::fromLatin1(m_transfer->reason);
    return reason.isEmpty() ? QStringLiteral("HTTP %1").arg(t.status)
                            : QStringLiteral("HTTP %1 %2").arg(t.status).arg(reason);
}

QString PageDownloader::limitText() const
{
    return QStringLiteral("larger than %1").arg(sizeText(m_maxSize));
}

QString PageDownloader::saveFailure(const QString &reason) const
{
    return QStringLiteral("Could not save %1 (%2)").arg(m_pageFilePath, reason);
}

void PageDownloader::onStalled()
{
    if (!m_transfer->attached)
        return;
    const qint64 quiet = m_sinceData.elapsed();
    if (quiet < m_stallTimeoutMs) {
        m_stall.start(int(m_stallTimeoutMs - quiet));
        return;
    }
    fail(QStringLiteral("no data for %1").arg(secondsText(m_stallTimeoutMs)));
}

void PageDownloader::onTimedOut()
{
    if (!m_transfer->attached)
        return;
    fail(QStringLiteral("took longer than %1").arg(secondsText(m_maxTimeMs)), DownloadResult::Status::OverLimit);
}

bool PageDownloader::overSize(qint64 bytes)
{
    if (bytes <= m_maxSize)
        return false;
    fail(limitText(), DownloadResult::Status::OverLimit);
    return true;
}

void PageDownloader::fail(const QString &reason, DownloadResult::Status status)
{
    DownloadResult result;
    result.status = status;
    // Once a request has ended, its answer is not this failure's.
    result.httpStatus = m_transfer->attached ? int(m_transfer->status) : 0;
    result.errorText = reason;
    finish(result);
}

void PageDownloader::finish(const DownloadResult &result)
{
    dropRead();
    m_downloading = false;
    emit finished(result);
}

void PageDownloader::dropRead()
{
    ++m_attempt;
    m_paused = false;
    m_stall.stop();
    m_deadline.stop();
    Transfer &t = *m_transfer;
    if (t.attached) {
        // Outside libcurl's callbacks: catchUp() and the timers run after them.
        t.attached = false;
        t.loop->remove(t.easy);
    }
    t.dropFile();
}

} // namespace gleanwell
