#include "runstate.h"

namespace gleanwell {

RunState::RunState(QObject *parent)
    : QObject(parent),
      m_resultRows(
              {QStringLiteral("Email Address (es)"), QStringLiteral("Url Address (es)"), QStringLiteral("Status")}),
      m_addressRows({QStringLiteral("Email Address"), QStringLiteral("Url Address"), QStringLiteral("Status")})
{ }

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
