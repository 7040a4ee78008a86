#pragma once

#include <QFont>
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
