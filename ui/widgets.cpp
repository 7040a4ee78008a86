#include "widgets.h"

#include <QMouseEvent>
#include <QPainter>

namespace gleanwell {

ClickLabel::ClickLabel(QWidget *parent) : QLabel(parent) { }

void ClickLabel::showPressedBorder(bool on)
{
    if (m_pressed == on)
        return;
    m_pressed = on;
    update();
}

void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    if (m_pressedLook)
        showPressedBorder(true);
    event->accept();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    showPressedBorder(false);
    event->accept();
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

void ClickLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (!m_pressed)
        return;
    // A line over the picture's outermost pixels; a QFrame border would
    // shrink the picture inside it instead and so move every pixel of it.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace gleanwell
