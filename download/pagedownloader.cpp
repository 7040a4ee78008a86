#include "pagedownloader.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QSslError>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gleanwell {

namespace {

constexpr qint64 kReadBufferSize = 4 << 20;
constexpr int kMaxRedirects = 20;

// Error numbers of a read that cannot start, as shown in the error box.
constexpr int kUnknownProtocol = QNetworkReply::ProtocolUnknownError;
constexpr int kInvalidUrl = QNetworkReply::ProtocolInvalidOperationError;

// The reader's words for a socket it could not make: the program is out of
// open files or memory, and the page is not to blame.
bool outOfResources(const QString &error)
{
    for (const int code : {EMFILE, ENFILE, ENOMEM, ENOBUFS}) {
        if (error.contains(QString::fromLocal8Bit(std::strerror(code)), Qt::CaseInsensitive))
            return true;
    }
    return error.contains(QLatin1String("Insufficient resources"), Qt::CaseInsensitive)
            || error.contains(QLatin1String("Out of resources"), Qt::CaseInsensitive);
}

} // namespace

PageDownloader::PageDownloader(QNetworkAccessManager &network, QObject *parent) : QObject(parent), m_network(&network)
{
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, &PageDownloader::onStalled);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &PageDownloader::onTimedOut);
}

PageDownloader::PageDownloader(QObject *parent) : PageDownloader(*new QNetworkAccessManager, parent)
{
    m_ownNetwork.reset(m_network);
}

PageDownloader::~PageDownloader()
{
    dropRead();
    // A reader whose network thread a hostile server keeps busy would hold
    // the program up while it waits for that thread: it is never waited for.
    if (m_ownNetwork)
        retire(std::move(m_ownNetwork));
}

void PageDownloader::retire(std::unique_ptr<QNetworkAccessManager> network)
{
    // Ending a reader waits for its network thread, for as long as a hostile
    // server keeps that thread busy: it is ended on a thread of its own, so
    // that neither a window nor a run ever waits for it. Most end at once,
    // with their thread and their files; a run of a thousand stalled pages
    // does not keep a thousand readers.
    static QThread *const graveyard = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("retired readers"));
        thread->start();
        return thread;
    }();
    QNetworkAccessManager *retired = network.release();
    QMetaObject::invokeMethod(
            retired,
            [retired] {
                // Its replies go here, where they live; then the reader moves.
                qDeleteAll(retired->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly));
                retired->moveToThread(graveyard);
                QMetaObject::invokeMethod(
                        retired, [retired] { delete retired; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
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
    if (m_pageFilePath.isEmpty() || m_url.isEmpty())
        return false;
    m_certificateErrors.clear();

    const QUrl url(m_url, QUrl::TolerantMode);
    int number = 0;
    QString description;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid()) {
        number = kInvalidUrl;
        // The reader's words go on to repeat the address, its password included.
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

    if (!useProxyFor(url))
        return false;

    m_redirectsLeft = kMaxRedirects;
    m_downloading = true;
    sendRequest(url);
    // Data now and then restarts the stall timer, never this one: a server
    // that drips a byte at a time cannot hold a run up for long.
    m_deadline.start(m_maxTimeMs);
    return true;
}

void PageDownloader::sendRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed by the reader itself, except from https to
    // plain http; each one is still reported (and refused, when asked).
    // With a gate, onRedirected() follows them instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         m_redirectGate ? QNetworkRequest::UserVerifiedRedirectPolicy
                                        : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // The size limit counts the bytes as they come out of decompression, so
    // Qt's own guard against compressed bombs, which fails ordinary pages of
    // over 10 MB, has nothing left to guard.
    request.setDecompressedSafetyCheckThreshold(-1);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    if (!m_keepAlive)
        request.setRawHeader("Connection", "close");

    m_host = url.host();
    m_currentUrl = url;
    m_bytes = 0;
    m_total = 0;
    m_lastReported = -1;
    m_progressClock.invalidate();
    m_begun = false;
    QNetworkReply *reply = m_network->get(request);
    // Without a bound the reply would hold whatever arrives faster than it
    // reaches the disk; with one, the transfer waits for the disk.
    reply->setReadBufferSize(kReadBufferSize);
    m_reply = reply;
    connect(reply, &QNetworkReply::socketStartedConnecting, this, &PageDownloader::onConnecting);
    connect(reply, &QNetworkReply::redirected, this, &PageDownloader::onRedirected);
    connect(reply, &QNetworkReply::metaDataChanged, this, &PageDownloader::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &PageDownloader::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &PageDownloader::onProgress);
    connect(reply, &QNetworkReply::finished, this, &PageDownloader::onFinished);
#if QT_CONFIG(ssl)
    connect(reply, &QNetworkReply::sslErrors, this, &PageDownloader::onSslErrors);
#endif
    m_stall.start(m_stallTimeoutMs);
}

void PageDownloader::cancel()
{
    if (!m_downloading)
        return;
    // A transfer dropped half-way may leave its reader's thread in the hands
    // of the server; a reader of our own starts afresh.
    if (m_reply && m_ownNetwork)
        retireNetwork();
    else
        dropRead();
    m_downloading = false;
    emit cancelled();
}

void PageDownloader::dropIdleConnections()
{
    m_network->clearConnectionCache();
}

void PageDownloader::onConnecting()
{
    m_stall.start(m_stallTimeoutMs);
    emit connected(m_host);
}

void PageDownloader::onRedirected(const QUrl &url)
{
    const QString location = url.toString();
    if (m_failOnRedirect) {
        fail(QStringLiteral("Redirected to %1").arg(location));
        return;
    }
    if (!m_redirectGate) {
        m_host = url.host();
        emit redirected(location);
        return;
    }
    // Followed here, as a request of its own: the reader's way of going on
    // once it has been told to now and then loses the page at the end of a
    // chain of redirects.
    if (m_currentUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        fail(QStringLiteral("Insecure redirect")); // in the reader's own words
        return;
    }
    if (m_redirectsLeft == 0) {
        fail(QStringLiteral("Too many redirects"));
        return;
    }
    --m_redirectsLeft;
    const int deadlineLeft = qMax(1, m_deadline.remainingTime());
    dropRead();
    m_host = url.host();
    m_heldRedirect = url;
    m_redirectHeld = true;
    // Time spent waiting is not the page's.
    m_deadlineLeftMs = deadlineLeft;
    emit redirected(location);
    if (m_redirectHeld && m_redirectGate(url))
        followRedirect();
}

bool PageDownloader::useProxyFor(const QUrl &url)
{
    const ProxySettings::Choice proxy = m_proxy.proxyFor(url);
    if (!proxy.problem.isEmpty()) {
        fail(proxy.problem);
        return false;
    }
    if (m_network->proxy() != proxy.proxy)
        m_network->setProxy(proxy.proxy);
    return true;
}

void PageDownloader::followRedirect()
{
    if (!m_downloading || !m_redirectHeld)
        return;
    m_redirectHeld = false;
    // The new host may have a proxy of its own, or none (no_proxy).
    if (!useProxyFor(m_heldRedirect))
        return;
    m_deadline.start(m_deadlineLeftMs);
    sendRequest(m_heldRedirect);
}

bool PageDownloader::httpFailed()
{
    const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid() || code.toInt() < 400)
        return false;
    const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    fail(reason.isEmpty() ? QStringLiteral("HTTP %1").arg(code.toInt())
                          : QStringLiteral("HTTP %1 %2").arg(code.toInt()).arg(reason));
    return true;
}

void PageDownloader::onMetaData()
{
    if (!m_reply)
        return;
    m_stall.start(m_stallTimeoutMs);
    const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code >= 300 && code < 400 && m_reply->hasRawHeader("Location"))
        return; // a redirect: its own event comes with redirected()
    if (httpFailed() || m_begun)
        return;
    m_begun = true;
    QPointer<QNetworkReply> reply = m_reply;
    const QString mime = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_total = length.isValid() ? length.toLongLong() : 0;
    if (overSize(m_total))
        return;
    if (!mime.isEmpty())
        emit mimeTypeKnown(mime);
    if (reply != m_reply)
        return;
    emit sizeKnown(m_total);
    if (reply != m_reply)
        return;
    emit bodyStarted();
}

bool PageDownloader::writeAvailable()
{
    if (!m_file) {
        // A temporary file beside the page file, renamed into place at the
        // end. The page is a scratch copy, so it is not synced to disk.
        const QFileInfo target(m_pageFilePath);
        m_file = std::make_unique<QTemporaryFile>(
                QDir(target.absolutePath()).filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
        if (!m_file->open()) {
            fail(QStringLiteral("Could not save %1 (%2)").arg(m_pageFilePath, m_file->errorString()),
                 DownloadResult::Status::NotSaved);
            return false;
        }
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = m_reply->read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        if (overSize(m_bytes + got))
            return false;
        errno = 0;
        if (m_file->write(buffer, got) != got) {
            const QString reason = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : m_file->errorString();
            fail(QStringLiteral("Could not save %1 (%2)").arg(m_pageFilePath, reason),
                 DownloadResult::Status::NotSaved);
            return false;
        }
        m_bytes += got;
    }
    // Progress by the bytes saved, a few times a second at most: Qt's own
    // progress signal stays silent while a page trickles in.
    if (m_bytes != m_lastReported && (!m_progressClock.isValid() || m_progressClock.elapsed() >= 100)) {
        m_progressClock.start();
        m_lastReported = m_bytes;
        emit progress(m_bytes, m_total);
    }
    return true;
}

void PageDownloader::onReadyRead()
{
    if (!m_reply)
        return;
    m_stall.start(m_stallTimeoutMs);
    const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code >= 300 && code < 400 && m_reply->hasRawHeader("Location")) {
        m_reply->readAll(); // the body of a redirect is not the page
        return;
    }
    if (httpFailed())
        return;
    writeAvailable();
}

void PageDownloader::onProgress(qint64, qint64 total)
{
    if (!m_reply)
        return;
    m_stall.start(m_stallTimeoutMs);
    if (total > 0)
        m_total = total;
}

void PageDownloader::onFinished()
{
    if (!m_reply)
        return;
    m_stall.stop();
    QNetworkReply *reply = m_reply;
    if (httpFailed())
        return;
    if (reply->error() != QNetworkReply::NoError) {
        if (reply->error() == QNetworkReply::SslHandshakeFailedError && !m_certificateErrors.isEmpty())
            fail(QStringLiteral("certificate: %1").arg(m_certificateErrors));
        else if (outOfResources(reply->errorString()))
            fail(reply->errorString(), DownloadResult::Status::NoResources);
        else
            fail(reply->errorString());
        return;
    }
    if (!writeAvailable())
        return;
    if (m_bytes == 0) {
        fail(QStringLiteral("Zero bytes retrieved"));
        return;
    }
    if (!m_file->flush()
        || std::rename(QFile::encodeName(m_file->fileName()).constData(), QFile::encodeName(m_pageFilePath).constData())
                != 0) {
        const QString reason = m_file->error() != QFileDevice::NoError ? m_file->errorString()
                                                                       : QString::fromLocal8Bit(std::strerror(errno));
        fail(QStringLiteral("Could not save %1 (%2)").arg(m_pageFilePath, reason), DownloadResult::Status::NotSaved);
        return;
    }
    m_file->setAutoRemove(false); // it is the page file now
    m_file.reset();
    const qint64 bytes = m_bytes;
    const qint64 total = m_total > 0 ? m_total : bytes;
    const bool reportEnd = m_lastReported != bytes;
    dropRead();
    m_downloading = false;
    if (reportEnd)
        emit progress(bytes, total); // end of download data
    DownloadResult result;
    result.status = DownloadResult::Status::Saved;
    result.bytes = bytes;
    emit finished(result);
}

void PageDownloader::onStalled()
{
    if (!m_reply)
        return;
    retireNetwork();
    fail(QStringLiteral("no data for %1").arg(secondsText(m_stallTimeoutMs)));
}

void PageDownloader::retireNetwork()
{
    // A server that sends an endless header keeps the reader's network
    // thread busy for as long as it likes: neither deleting nor aborting the
    // transfer reaches that thread. The pages after it get a reader of their
    // own. The old one is never waited for; it stays until the program ends.
    dropRead();
    if (m_ownNetwork)
        retire(std::move(m_ownNetwork));
    m_ownNetwork = std::make_unique<QNetworkAccessManager>();
    m_network = m_ownNetwork.get();
}

void PageDownloader::onTimedOut()
{
    if (!m_reply)
        return;
    retireNetwork();
    fail(QStringLiteral("took longer than %1").arg(secondsText(m_maxTimeMs)), DownloadResult::Status::OverLimit);
}

void PageDownloader::onSslErrors(const QList<QSslError> &errors)
{
#if QT_CONFIG(ssl)
    QStringList texts;
    for (const QSslError &e : errors)
        texts << e.errorString();
    m_certificateErrors = texts.join(QLatin1String("; "));
#else
    Q_UNUSED(errors)
#endif
}

bool PageDownloader::overSize(qint64 bytes)
{
    if (bytes <= m_maxSize)
        return false;
    fail(QStringLiteral("larger than %1").arg(sizeText(m_maxSize)), DownloadResult::Status::OverLimit);
    return true;
}

void PageDownloader::fail(const QString &reason, DownloadResult::Status status)
{
    DownloadResult result;
    result.status = status;
    result.errorText = reason;
    finish(result);
}

void PageDownloader::finish(const DownloadResult &result)
{
    dropRead();
    m_downloading = false;
    emit failed(result.errorText);
    emit finished(result);
}

void PageDownloader::dropRead()
{
    m_redirectHeld = false;
    m_stall.stop();
    m_deadline.stop();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        // Deleted, not aborted, once control is back in the event loop:
        // deleting ends the transfer quietly, while an abort from inside one
        // of the reply's own signals, or of a reply that already failed,
        // makes it report a second error.
        QMetaObject::invokeMethod(
                this, [reply = QPointer<QNetworkReply>(reply)] { delete reply.data(); }, Qt::QueuedConnection);
    }
    m_file.reset(); // a temporary file left unfinished removes itself
}

} // namespace gleanwell
