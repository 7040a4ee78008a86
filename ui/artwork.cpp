/*
 * Paints the window's pictures with QPainter at run time, so no image files are loaded. Each
 * public function fills a new pixmap and returns it, and windowIcon gathers several sizes of
 * programIcon. The envelope shape is shared through drawEnvelope, which changes the painter's pen
 * and brush, so callers set their own again before drawing on.
 */
#include "artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace gleanwell::artwork {

namespace {

// All measures follow the width of r. The outline is a 24th of it but at least 1: a 48-wide
// envelope gets a line of 2, a 9.6-wide one would get 0.4 and is raised to 1.
void drawEnvelope(QPainter &p, const QRectF &r, const QColor &paper, const QColor &line)
{
    p.setPen(QPen(line, qMax(1.0, r.width() / 24)));
    p.setBrush(paper);
    p.drawRoundedRect(r, r.width() / 14, r.width() / 14);
    QPainterPath flap;
    flap.moveTo(r.topLeft());
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.58);
    flap.lineTo(r.topRight());
    // The flap is an open path; with a brush set, QPainter would close and fill it.
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

} // namespace

QPixmap band()
{
    // A new pixmap has undefined content; the gradient below covers all of it, so no fill is
    // needed first.
    QPixmap pix(292, 91);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 292, 91);
    g.setColorAt(0.0, QColor(18, 32, 66));
    g.setColorAt(0.55, QColor(30, 58, 102));
    g.setColorAt(1.0, QColor(22, 44, 80));
    p.fillRect(pix.rect(), g);
    // Soft waves across the band.
    p.setPen(QPen(QColor(255, 255, 255, 28), 6));
    // The four waves start at heights 20, 42, 64 and 86. They run from x -10 to 310, past both
    // edges, so their ends stay out of the picture.
    for (int i = 0; i < 4; ++i) {
        QPainterPath wave;
        wave.moveTo(-10, 20 + i * 22);
        wave.cubicTo(80, 0 + i * 22, 200, 50 + i * 22, 310, 18 + i * 22);
        p.drawPath(wave);
    }
    p.setPen(QPen(QColor(120, 180, 255, 60), 1));
    p.drawLine(0, 1, 292, 1);
    return pix;
}

QPixmap programIcon(int size)
{
    QPixmap pix(size, size);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // Every measure below is a fraction of the size, so one drawing serves all sizes.
    const qreal s = size;
    QRadialGradient g(s * 0.35, s * 0.3, s * 0.8);
    g.setColorAt(0, QColor(255, 214, 102));
    g.setColorAt(1, QColor(230, 150, 20));
    p.setPen(QPen(QColor(120, 70, 0), qMax(1.0, s / 32)));
    p.setBrush(g);
    p.drawEllipse(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94));
    drawEnvelope(p, QRectF(s * 0.2, s * 0.3, s * 0.6, s * 0.42), Qt::white, QColor(30, 58, 102));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    // At size 16 the sign would be int(4.8) = 4 pixels high; the floor of 6 keeps it recognisable.
    f.setPixelSize(qMax(6, int(s * 0.3)));
    p.setFont(f);
    p.setPen(QColor(192, 0, 0));
    p.drawText(QRectF(s * 0.45, s * 0.5, s * 0.5, s * 0.45), Qt::AlignCenter, QStringLiteral("@"));
    return pix;
}

// Each size is drawn on its own, which keeps the line and letter minimums of programIcon that
// scaling one picture down would lose.
QIcon windowIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(programIcon(size));
    return icon;
}

QPixmap contact()
{
    QPixmap pix(100, 100);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // A speech bubble holding an envelope.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(6, 8, 88, 66), 16, 16);
    QPainterPath tail;
    tail.moveTo(26, 70);
    tail.lineTo(18, 94);
    tail.lineTo(46, 72);
    // Uniting the shapes gives one outline, without a line where the tail meets the bubble.
    bubble = bubble.united(tail);
    QLinearGradient g(0, 0, 0, 100);
    g.setColorAt(0, QColor(255, 255, 255));
    g.setColorAt(1, QColor(200, 220, 245));
    p.setPen(QPen(QColor(230, 240, 255), 3));
    p.setBrush(g);
    p.drawPath(bubble);
    drawEnvelope(p, QRectF(24, 22, 52, 36), QColor(255, 236, 180), QColor(192, 0, 0));
    return pix;
}

QPixmap panel()
{
    QPixmap pix(240, 240);
    pix.fill(Qt::white);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // Pale envelopes drifting towards a magnifier: kept light so that the
    // panel's texts stay readable over it.
    const QColor line(205, 215, 232);
    drawEnvelope(p, QRectF(14, 30, 70, 48), QColor(246, 248, 252), line);
    drawEnvelope(p, QRectF(40, 100, 60, 42), QColor(246, 248, 252), line);
    drawEnvelope(p, QRectF(16, 160, 54, 38), QColor(246, 248, 252), line);
    p.setPen(QPen(QColor(214, 222, 236), 10, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(190, 190), QPointF(226, 226));
    p.setPen(QPen(QColor(205, 215, 232), 7));
    p.setBrush(QColor(250, 252, 255));
    // The lens comes after the handle and covers the handle's rounded inner end.
    p.drawEllipse(QPointF(160, 160), 40, 40);
    return pix;
}

} // namespace gleanwell::artwork
