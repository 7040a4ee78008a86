#pragma once

#include <QLabel>

namespace gleanwell {

// A label or picture that reports a click of any mouse button, and can show
// a thin border while a button is held down on it.
class ClickLabel final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClickLabel)
public:
    explicit ClickLabel(QWidget *parent = nullptr);
    void setPressedLook(bool on) { m_pressedLook = on; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressedLook = false;
};

} // namespace gleanwell
