#include "runstate.h"

#include "frontend/toolkit.h"

namespace gleanwell {

RunState::RunState(QObject *parent)
    : QObject(parent),
      m_resultRows(
              {QStringLiteral("Email Address (es)"), QStringLiteral("Url Address (es)"), QStringLiteral("Status")}),
      m_addressRows({QStringLiteral("Email Address"), QStringLiteral("Url Address"), QStringLiteral("Status")})
{
    const auto changed = [this] { m_resultsSaved = false; };
    connect(&m_addressRows, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&m_addressRows, &QAbstractItemModel::modelReset, this, changed);
    connect(&m_addressRows, &QAbstractItemModel::dataChanged, this, changed);
    m_resultRows.setToolTip([this](const ResultRow &row) { return rowNote(row); });
}

QString RunState::rowNote(const ResultRow &row) const
{
    if (row.isFailedPage()) {
        const QString reason = m_failedUrls.reasonFor(row.url);
        return reason.isEmpty() ? QStringLiteral("The page holds no word with an \"@\".") : reason;
    }
    QString origin;
    if (row.hasUrl && !m_contactPageOf.isEmpty()) {
        const auto found = m_contactPageOf.constFind(row.url);
        if (found != m_contactPageOf.cend())
            origin = QStringLiteral("found on a contact page of %1").arg(*found);
    }
    QString judged;
    const qsizetype at = row.address.lastIndexOf(u'@');
    if (!m_mailDomainNotes.isEmpty() && row.hasStatus && at >= 0)
        judged = m_mailDomainNotes.value(row.address.mid(at + 1).toLower());
    if (origin.isEmpty() || judged.isEmpty())
        return origin.isEmpty() ? judged : origin;
    return origin + u'\n' + judged;
}

void RunState::restoreLists(Lists lists)
{
    m_mailDomainNotes = std::move(lists.mailDomainNotes);
    m_resultRows.setRows(std::move(lists.shown));
    m_addressRows.setRows(std::move(lists.addresses));
    m_resultsSaved = false;
}

bool mayDiscardResults(const RunState &state, Toolkit &toolkit)
{
    return state.resultsSaved()
            || toolkit.messageBox(QString::fromLatin1(kDiscardQuestion), Toolkit::Buttons::YesNo)
            == Toolkit::Answer::Yes;
}

void RunState::setStatusText(const QString &text)
{
    m_statusText = text;
    emit statusTextChanged(text);
}

void RunState::appendFailedUrl(const QString &url, const QString &reason)
{
    m_failedUrls.append(url, reason);
}

void RunState::setProgressVisible(bool visible)
{
    if (m_progressVisible == visible)
        return;
    m_progressVisible = visible;
    emit progressVisibleChanged(visible);
}

void RunState::setProcessingText(const QString &text)
{
    m_processingText = text;
    emit processingTextChanged(text);
}

void RunState::setProgressFraction(double fraction)
{
    m_progressFraction = fraction;
    emit progressFractionChanged(fraction);
}

void RunState::setProgressText(const QString &text)
{
    m_progressText = text;
    emit progressTextChanged(text);
}

} // namespace gleanwell
