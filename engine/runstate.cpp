#include "runstate.h"

namespace gleanwell {

RunState::RunState(QObject *parent)
    : QObject(parent),
      m_listView1({QStringLiteral("Email Address (es)"), QStringLiteral("Url Address (es)"), QStringLiteral("Status")}),
      m_listView2({QStringLiteral("Email Address"), QStringLiteral("Url Address"), QStringLiteral("Status")})
{
}

void RunState::appendToList2(const QString &url, const QString &reason)
{
    m_list2.append(url, reason);
}

void RunState::setFrame1Visible(bool visible)
{
    if (m_frame1Visible == visible)
        return;
    m_frame1Visible = visible;
    emit frame1VisibleChanged(visible);
}

void RunState::setLabel11Text(const QString &text)
{
    m_label11 = text;
    emit label11Changed(text);
}

void RunState::setLabel12Width(double twips)
{
    m_label12Width = twips;
    emit label12WidthChanged(twips);
}

void RunState::setLabel13Text(const QString &text)
{
    m_label13 = text;
    emit label13Changed(text);
}

} // namespace gleanwell
