/*
 * Paints the icon on a transparent 32 by 32 pixmap. The box comes first, in pixmap coordinates;
 * the wrench follows in a shifted and turned system, so it lies over the box.
 */
#include "ui/settings/SettingsIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QIcon settingsIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The box: front face, lid and its seam.
    const QColor cardboard(0xC8, 0x96, 0x5A);
    const QColor edge(0x6E, 0x4A, 0x22);
    p.setPen(QPen(edge, 1.2));
    p.setBrush(cardboard);
    p.drawRect(QRectF(3.5, 12.5, 22, 16));
    QPainterPath lid;
    lid.moveTo(3.5, 12.5);
    lid.lineTo(9.5, 6.5);
    lid.lineTo(31.0, 6.5);
    lid.lineTo(25.5, 12.5);
    lid.closeSubpath();
    // A lighter lid and a darker side give the flat front its depth; both share the edge from
    // (25.5, 12.5) to (31, 6.5).
    p.setBrush(cardboard.lighter(115));
    p.drawPath(lid);
    QPainterPath side;
    side.moveTo(25.5, 12.5);
    side.lineTo(31.0, 6.5);
    side.lineTo(31.0, 22.5);
    side.lineTo(25.5, 28.5);
    side.closeSubpath();
    p.setBrush(cardboard.darker(115));
    p.drawPath(side);
    p.drawLine(QPointF(14.5, 12.5), QPointF(14.5, 28.5));

    // The wrench: a handle with an open jaw at its upper end, diagonally over the box.
    p.translate(16, 18);
    // Negative angles turn counter-clockwise, so the head, above the origin, lands at the upper
    // left, near (11.8, 13.8).
    p.rotate(-45);
    const QColor steel(0x8A, 0x94, 0x9E);
    p.setPen(QPen(QColor(0x3C, 0x42, 0x48), 1.0));
    p.setBrush(steel);
    p.drawRoundedRect(QRectF(-2.2, -3, 4.4, 17), 1.8, 1.8);
    QPainterPath head;
    head.addEllipse(QPointF(0, -6), 5.5, 5.5);
    QPainterPath jaw;
    // The slot ends at y -5.5, just past the head's centre at -6, and leaves the jaw open at the
    // top.
    jaw.addRect(QRectF(-2.0, -13, 4.0, 7.5));
    p.drawPath(head.subtracted(jaw));
    p.end();
    return QIcon(pixmap);
}
