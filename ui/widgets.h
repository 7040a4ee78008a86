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
    bool pressedBorderShown() const { return m_pressed; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showPressedBorder(bool on);

    bool m_pressedLook = false;
    bool m_pressed = false;
};

} // namespace gleanwell
