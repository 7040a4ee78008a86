#pragma once

#include <QFont>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace gleanwell {

// Layout is in twips, 15 to a pixel.
inline int twips(int t)
{
    return int(std::lround(t / 15.0));
}

inline void place(QWidget *w, int left, int top, int width, int height)
{
    w->setGeometry(twips(left), twips(top), twips(width), twips(height));
}

// Puts a window of the given size in the middle of the screen's work area,
// title bar and border included. A window's frame is known only once it is
// on the screen, so that of a shown window framed alike stands in for it.
inline void centreOnScreen(QWidget *window, const QSize &size, const QScreen *screen,
                           const QWidget *framedAlike = nullptr)
{
    if (!screen)
        return;
    QMargins frame;
    if (framedAlike && framedAlike->isVisible()) {
        const QRect outer = framedAlike->frameGeometry();
        const QRect inner = framedAlike->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(screen->availableGeometry().center());
    // The geometry, unlike move(), places the inside of the window on every platform.
    window->setGeometry(outer.marginsRemoved(frame));
}

// Verdana at a point size, given in pixels so that it looks the same at any
// screen resolution.
inline QFont verdana(double points, bool bold = false)
{
    QFont f(QStringLiteral("Verdana"));
    f.setPixelSize(int(std::lround(points * 96.0 / 72.0)));
    f.setBold(bold);
    return f;
}

} // namespace gleanwell
