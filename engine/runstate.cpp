#include "runstate.h"

#include "toolkit.h"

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
    if (m_mailDomainNotes.isEmpty() || !row.hasStatus)
        return QString();
    const qsizetype at = row.address.lastIndexOf(u'@');
    return at < 0 ? QString() : m_mailDomainNotes.value(row.address.mid(at + 1).toLower());
}

bool mayDiscardResults(const RunState &state, Toolkit &toolkit)
{
    // The question is asked only when there are unsaved addresses; any answer but Yes keeps them.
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
    // running() reads this flag too, so a repeated value sends no second signal for the same run
    // state.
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
