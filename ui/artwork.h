#pragma once

#include <QIcon>
#include <QPixmap>

// The window's pictures, drawn by the program itself.
namespace gleanwell::artwork {

QPixmap band(); // 292 x 91: header, command buttons and footer
QPixmap programIcon(int size);
QIcon windowIcon();
QPixmap contact(); // 100 x 100: the "Contact" picture button
QPixmap panel(); // 240 x 240: decoration of the progress panel

} // namespace gleanwell::artwork
