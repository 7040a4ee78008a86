#pragma once

#include "failedurlmodel.h"
#include "resultlistmodel.h"

#include <QObject>
#include <QStringList>
#include <QStringListModel>

namespace gleanwell {

// The state of one program instance: the URL queue, the result lists, the
// failed-URL list, the progress panel and the variables through which the
// run driver and the page scanner hand a page over to each other.
// The window shows it; the engine and the list tools change it.
class RunState final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunState)
public:
    explicit RunState(QObject *parent = nullptr);

    ResultListModel &resultRows() { return m_resultRows; }
    ResultListModel &addressRows() { return m_addressRows; }
    const ResultListModel &resultRows() const { return m_resultRows; }
    const ResultListModel &addressRows() const { return m_addressRows; }
    QStringList &urlQueue() { return m_urlQueue; }
    FailedUrlModel &failedUrls() { return m_failedUrls; }
    const FailedUrlModel &failedUrls() const { return m_failedUrls; }
    QStringList &addressTexts() { return m_addressTexts; }
    void appendFailedUrl(const QString &url, const QString &reason = QString());

    bool stopRequested = false;

    // The busy rule: a run is active exactly while the progress panel shows.
    bool running() const { return m_progressVisible; }
    bool progressVisible() const { return m_progressVisible; }
    void setProgressVisible(bool visible);

    QString processingText() const { return m_processingText; }
    void setProcessingText(const QString &text);
    // How far the current page's download has come: 0 (nothing yet) to 1.
    double progressFraction() const { return m_progressFraction; }
    void setProgressFraction(double fraction);
    QString progressText() const { return m_progressText; }
    void setProgressText(const QString &text);

signals:
    void progressVisibleChanged(bool visible);
    void processingTextChanged(const QString &text);
    void progressFractionChanged(double fraction);
    void progressTextChanged(const QString &text);

private:
    ResultListModel m_resultRows;
    ResultListModel m_addressRows;
    QStringList m_urlQueue;
    FailedUrlModel m_failedUrls;
    QStringList m_addressTexts;
    bool m_progressVisible = false;
    QString m_processingText = QStringLiteral("Label11");
    double m_progressFraction = 0;
    QString m_progressText = QStringLiteral("Waiting...");
};

} // namespace gleanwell
