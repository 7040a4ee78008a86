#pragma once

#include "failedurlmodel.h"
#include "resultlistmodel.h"

#include <QHash>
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
    FailedUrlModel &failedUrls() { return m_failedUrls; }
    const FailedUrlModel &failedUrls() const { return m_failedUrls; }
    QStringList &addressTexts() { return m_addressTexts; }
    void appendFailedUrl(const QString &url, const QString &reason = QString());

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

    // The window's status line: how a run goes, what a list command did.
    QString statusText() const { return m_statusText; }
    void setStatusText(const QString &text);

    // Whether the address list is as last saved (or empty): any change to
    // it makes it unsaved, a save that succeeded saved again.
    bool resultsSaved() const { return m_resultsSaved || m_addressRows.count() == 0; }
    void setResultsSaved() { m_resultsSaved = true; }

    // Why a domain's addresses were judged as they were by the mail-server
    // check, for the rows' tooltips; keyed by the domain in lower case.
    QHash<QString, QString> &mailDomainNotes() { return m_mailDomainNotes; }

    // A row's tooltip: why its page failed, where a contact page was found,
    // or why its address was judged so.
    QString rowNote(const ResultRow &row) const;

    // The contact pages of the run, each with the listed page that led to it.
    QHash<QString, QString> &contactPageOrigins() { return m_contactPageOf; }

    // The lists as a list command found them, to go back to.
    struct Lists
    {
        QVector<ResultRow> shown;
        QVector<ResultRow> addresses;
        QHash<QString, QString> mailDomainNotes;
        bool operator==(const Lists &o) const
        {
            return shown == o.shown && addresses == o.addresses && mailDomainNotes == o.mailDomainNotes;
        }
    };
    Lists lists() const { return {m_resultRows.rows(), m_addressRows.rows(), m_mailDomainNotes}; }
    // Puts the lists back; they count as not saved.
    void restoreLists(Lists lists);

signals:
    void progressVisibleChanged(bool visible);
    void processingTextChanged(const QString &text);
    void progressFractionChanged(double fraction);
    void progressTextChanged(const QString &text);
    void statusTextChanged(const QString &text);

private:
    ResultListModel m_resultRows;
    ResultListModel m_addressRows;
    FailedUrlModel m_failedUrls;
    QStringList m_addressTexts;
    bool m_progressVisible = false;
    QString m_processingText = QStringLiteral("Label11");
    double m_progressFraction = 0;
    QString m_progressText = QStringLiteral("Waiting...");
    QString m_statusText;
    bool m_resultsSaved = true;
    QHash<QString, QString> m_mailDomainNotes;
    QHash<QString, QString> m_contactPageOf;
};

class Toolkit;

// Before a command replaces an address list that was never saved: asks
// whether to discard it. True when there is nothing to lose or the user
// agreed.
bool mayDiscardResults(const RunState &state, Toolkit &toolkit);
inline constexpr const char *kDiscardQuestion = "The addresses in the list have not been saved. Discard them?";

} // namespace gleanwell
