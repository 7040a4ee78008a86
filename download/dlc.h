#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class QSslError;

namespace gleanwell {

class Toolkit;

// The download control: fetches the body of one URL asynchronously into a
// file and reports each step as an event. Every attempt that was started,
// or failed to start, ends with DLComplete: the byte count on success, 0
// after DLError. CancelDownload ends an attempt with DLCanceled instead.
//
// The body streams into a temporary file beside SaveFilePath, which is
// renamed into place only when the transfer has succeeded: a huge page
// never sits in memory, and a failed one leaves the old file untouched.
class DLC final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DLC)
public:
    static constexpr int kDefaultStallTimeoutMs = 30000;
    // Limits on one page: the whole transfer, and its size. A real page is
    // rarely over a few megabytes and arrives in seconds.
    static constexpr int kDefaultMaxTimeMs = 300000;
    static constexpr qint64 kDefaultMaxSize = qint64(256) << 20;

    // Why the last attempt failed: the page's fault (or the network's), a
    // limit of ours, or the page file that could not be written here.
    enum class Failure { None, Remote, Limit, Local };

    DLC(QNetworkAccessManager &network, Toolkit &toolkit, QObject *parent = nullptr);
    ~DLC() override;

    QString FileURL() const { return m_fileUrl; }
    void setFileURL(const QString &New_FileURL) { m_fileUrl = New_FileURL; }
    QString SaveFileName() const { return m_saveFileName; }
    QString SaveFilePath() const { return m_saveFilePath; }
    void setSaveFilePath(const QString &New_SaveFilePath);
    bool FailOnRedirect() const { return m_failOnRedirect; }
    void setFailOnRedirect(bool NewFail) { m_failOnRedirect = NewFail; }
    bool Downloading() const { return m_downloading; }

    // True when the read was started; false when refused (busy, URL or path
    // empty: no event at all) or when it could not start (DLError and
    // DLComplete(0) have then been raised, and the error box shown).
    bool BeginDownload();
    void CancelDownload();

    // A transfer that brings no data for this long fails.
    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }
    int stallTimeout() const { return m_stallTimeoutMs; }
    // A transfer that takes longer than this in all fails.
    void setMaxTime(int milliseconds) { m_maxTimeMs = milliseconds; }
    int maxTime() const { return m_maxTimeMs; }
    // A body larger than this fails.
    void setMaxSize(qint64 bytes) { m_maxSize = bytes; }
    qint64 maxSize() const { return m_maxSize; }

    Failure lastFailure() const { return m_failure; }
    QString lastError() const { return m_lastError; }

    // "256 MB", "1.5 KB", "100 bytes"; "30 s", "0.5 s".
    static QString sizeText(qint64 bytes);
    static QString secondsText(int milliseconds);

    static QString userAgent();

signals:
    void DLProgress(qint64 BytesRead, qint64 TotalBytes);
    void DLCanceled();
    void DLError(const QString &Error);
    void DLComplete(qint64 Bytes);
    void DLConnected(const QString &ConnAddr);
    void DLRedirect(const QString &ConnAddr);
    void DLCacheFile(const QString &FileName); // no cache file here: never raised
    void DLMIMEType(const QString &MIMEType);
    void DLFileSize(qint64 Bytes);
    void DLBeginDownload();

private:
    void onConnecting();
    void onRedirected(const QUrl &url);
    void onMetaData();
    void onReadyRead();
    void onProgress(qint64 received, qint64 total);
    void onFinished();
    void onStalled();
    void onTimedOut();
    void onSslErrors(const QList<QSslError> &errors);

    bool httpFailed();
    bool writeAvailable();
    void FailDownload(const QString &message, Failure kind = Failure::Remote);
    bool overSize(qint64 bytes);
    void dropRead();
    void retireNetwork();

    QNetworkAccessManager *m_network;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    Toolkit &m_toolkit;
    QString m_fileUrl;
    QString m_saveFilePath;
    QString m_saveFileName;
    bool m_failOnRedirect = false;
    bool m_downloading = false;

    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QTemporaryFile> m_file;
    QTimer m_stall;
    int m_stallTimeoutMs = kDefaultStallTimeoutMs;
    QTimer m_deadline;
    int m_maxTimeMs = kDefaultMaxTimeMs;
    qint64 m_maxSize = kDefaultMaxSize;
    Failure m_failure = Failure::None;
    QString m_lastError;
    QString m_certificateErrors;
    QString m_host;
    qint64 m_bytes = 0;
    qint64 m_total = 0;
    qint64 m_lastReported = -1;
    QElapsedTimer m_progressClock;
    bool m_begun = false;
};

} // namespace gleanwell
