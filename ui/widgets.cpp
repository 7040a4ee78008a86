#include "widgets.h"

#include <QMouseEvent>

namespace gleanwell {

ClickLabel::ClickLabel(QWidget *parent) : QLabel(parent) {}

void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    if (m_pressedLook)
        setFrameStyle(QFrame::Box | QFrame::Plain);
    event->accept();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressedLook)
        setFrameStyle(QFrame::NoFrame);
    event->accept();
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace gleanwell
