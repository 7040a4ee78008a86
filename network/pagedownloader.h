#pragma once

#include "proxysettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>

namespace gleanwell {

// How one download attempt ended.
struct DownloadResult
{
    // Why an attempt failed: it could not start (errorCode says why), the
    // page's fault (or the network's), an answer without a body, a limit of
    // ours, the page file that could not be written here, or the program ran
    // out of open files or memory on the way. Redirected: an answer that
    // leads on to redirectTo, when redirects are the caller's to follow.
    enum class Status { Saved, NotStarted, Failed, Empty, OverLimit, NotSaved, NoResources, Redirected };

    Status status = Status::Failed;
    int httpStatus = 0; // of the last answer; 0 when none came
    qint64 bytes = 0; // saved, for Saved
    int errorCode = 0; // for NotStarted: the reader's error number
    QString errorText; // why it failed; empty for Saved
    QString detail; // for NotStarted: what is wrong with the URL
    QUrl redirectTo; // for Redirected: where the answer leads
    int timeLeftMs = 0; // for Redirected: what is left of the whole-time limit

    bool saved() const { return status == Status::Saved; }
    // The program's failure, not the page's: a run cannot go on.
    bool ownFailure() const { return status == Status::NotSaved || status == Status::NoResources; }
};

// Fetches the body of one URL asynchronously, into a file or piece by piece
// to a body sink. Every attempt that was started, or failed to start, ends
// with finished() and its result; cancel() ends one without a signal.
//
// The body streams into a temporary file beside the page file, which is
// renamed into place only when the transfer has succeeded: a huge page
// never sits in memory, and a failed one leaves the old file untouched.
// With a body sink there is no file: each piece goes to the sink as it
// arrives, and the attempt's result says whether the body came whole.
class PageDownloader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageDownloader)
public:
    static constexpr int kDefaultStallTimeoutMs = 30000;
    // Limits on one page: the whole transfer, and its size. A real page is
    // rarely over a few megabytes and arrives in seconds.
    static constexpr int kDefaultMaxTimeMs = 300000;
    static constexpr qint64 kDefaultMaxSize = qint64(256) << 20;

    explicit PageDownloader(QObject *parent = nullptr);
    ~PageDownloader() override;

    QString url() const { return m_url; }
    void setUrl(const QString &url) { m_url = url; }
    QString pageFilePath() const { return m_pageFilePath; }
    void setPageFilePath(const QString &path) { m_pageFilePath = path; }
    // Takes the body's pieces as they arrive, instead of a page file. It is
    // called inside libcurl's turn: it may only take the bytes (no signal,
    // no other download); bodyReceived() follows once the turn is over.
    // Wait leaves the piece untaken and holds the transfer, as pause() does,
    // until resume() hands it over again; Failed: the program could not take
    // it (out of memory), which ends the attempt as NoResources.
    enum class BodyTaken { Taken, Wait, Failed };
    using BodySink = std::function<BodyTaken(const char *data, std::size_t size)>;
    void setBodySink(BodySink sink) { m_bodySink = std::move(sink); }
    bool hasBodySink() const { return bool(m_bodySink); }

    // True when the read was started; false when refused (busy, URL or path
    // empty: no signal at all) or when it could not start (finished() has
    // then been emitted: NotStarted for a URL we cannot read, Failed when
    // the page's proxy cannot be used).
    bool start();
    void cancel();
    // Holds the transfer: no more of the body is read until resume(), and
    // the stall and whole-time limits do not count meanwhile.
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }

    // A transfer that brings no data for this long fails.
    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }
    int stallTimeout() const { return m_stallTimeoutMs; }
    // A transfer that takes longer than this in all fails.
    void setMaxTime(int milliseconds) { m_maxTimeMs = milliseconds; }
    int maxTime() const { return m_maxTimeMs; }
    // A body larger than this fails.
    void setMaxSize(qint64 bytes) { m_maxSize = bytes; }
    qint64 maxSize() const { return m_maxSize; }

    // A body longer than this is cut there and saved as far as it came,
    // for a file of which only the start is read, whatever maxSize() is;
    // -1 (the default) for none.
    void setCutAt(qint64 bytes) { m_cutAt = bytes; }
    qint64 cutAt() const { return m_cutAt; }

    // "256 MB", "1.5 KB", "100 bytes"; "30 s", "0.5 s".
    static QString sizeText(qint64 bytes);
    static QString secondsText(int milliseconds);

    // The program's own name and version, sent unless another is set.
    static QString userAgent();
    void setUserAgent(const QString &userAgent) { m_userAgent = userAgent; }
    // Whether a redirect is followed here (the default), under
    // urlrules::redirectRefusal(), or ends the attempt as Redirected for the
    // caller to follow as a request of its own.
    void setFollowRedirects(bool follow) { m_followRedirects = follow; }
    // The whole-time limit of the next start() only, for a page that goes on
    // from an earlier request; -1: maxTime().
    void setTimeLeft(int milliseconds) { m_timeLeftMs = milliseconds; }

    // Closes the connections kept open for later requests: a run of many
    // hosts must not keep one open to each.
    void dropIdleConnections();
    // Whether the connection may stay open for a later request to the same
    // host; false asks the server to close it after this page. A kept one
    // is best left unused for kQuietBeforeReuseMs after its answer, so that
    // anything its server sends after the answer ends it first. A server
    // that did send such bytes has no connection kept again.
    void setKeepAlive(bool keep) { m_keepAlive = keep; }
    static constexpr int kQuietBeforeReuseMs = 2;
    // After the end: the connection stays open for the next request.
    bool keptConnection() const;

    // The proxy of each page; by default the one the environment names.
    void setProxySettings(const ProxySettings &proxy) { m_proxy = proxy; }
    const ProxySettings &proxySettings() const { return m_proxy; }

    // The login that answers a server's request for one (HTTP Basic or
    // Digest) on the host of url(), never on another host a redirect leads
    // to. An empty user is none. A "user:password@" written into url() is
    // the login of that address instead, used the same way.
    void setLogin(const QString &user, const QString &password);
    // The address a request goes on from, when url() is where an earlier
    // request of the same page was redirected to: the login is the one
    // written into it (else the one set) and goes to its server only.
    // Empty (the default): url() itself.
    void setLoginSource(const QString &url) { m_loginSource = url; }

signals:
    void progress(qint64 bytesSaved, qint64 totalBytes);
    void finished(const DownloadResult &result);
    void mimeTypeKnown(const QString &mimeType);
    // Pieces of the body went to the body sink since the last time.
    void bodyReceived();

private:
    struct Transfer;
    friend struct Transfer;

    // Called once libcurl's turn is over: the signals for what came meanwhile.
    void catchUp();
    bool onHeaders();
    void onDone();
    void onRedirected(const QUrl &url);
    void onStalled();
    void onTimedOut();

    bool sendRequest(const QUrl &url);
    // A kept connection that answered with no status line gave bytes its
    // server sent after an earlier answer, not an answer to this request:
    // the server keeps no connection again, and the request goes once
    // more on a new one. False when that is not the case.
    bool retriedOnANewConnection();
    // Sets the proxy for a request to url; false when that proxy cannot be
    // used (the download has then failed with the reason).
    bool useProxyFor(const QUrl &url);
    QString httpFailure() const;
    QString limitText() const;
    QString saveFailure(const QString &reason) const;
    void fail(const QString &reason, DownloadResult::Status status = DownloadResult::Status::Failed);
    void finish(const DownloadResult &result);
    bool overSize(qint64 bytes);
    void dropRead();
    void holdTimers();

    std::unique_ptr<Transfer> m_transfer;
    QString m_url;
    QString m_pageFilePath;
    BodySink m_bodySink;
    bool m_paused = false;
    bool m_keepAlive = true;
    bool m_downloading = false;
    quint64 m_attempt = 0; // changes whenever a request ends
    bool m_retried = false; // the request went again on a new connection

    QTimer m_stall;
    QElapsedTimer m_sinceData;
    int m_stallTimeoutMs = kDefaultStallTimeoutMs;
    QTimer m_deadline;
    int m_maxTimeMs = kDefaultMaxTimeMs;
    qint64 m_maxSize = kDefaultMaxSize;
    qint64 m_cutAt = -1;
    QString m_userAgent = userAgent();
    ProxySettings m_proxy = ProxySettings::fromEnvironment();
    QString m_user;
    QString m_password;
    // The login of this attempt: the one written into url(), else the one set.
    QString m_attemptUser;
    QString m_attemptPassword;
    QString m_loginHost; // where the login goes: the scheme, host and port of url()
    QString m_host;
    qint64 m_bytes = 0;
    qint64 m_total = 0;
    qint64 m_lastReported = -1;
    QElapsedTimer m_progressClock;
    bool m_begun = false;
    bool m_followRedirects = true;
    int m_timeLeftMs = -1;
    QString m_loginSource;
    QUrl m_currentUrl; // of the request on the way
    int m_redirectsLeft = 0;
    int m_deadlineLeftMs = 0;
};

} // namespace gleanwell

Q_DECLARE_METATYPE(gleanwell::DownloadResult)
