/*
 * Paints the program's icon with QPainter on a transparent 32 x 32 pixmap, back to front, so each
 * later shape covers the earlier ones, and returns it as a QIcon.
 */
#include "app/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

QIcon ReelsmithIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Film strip with sprocket holes.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x30, 0x30, 0x38));
    painter.drawRoundedRect(QRectF(2, 4, 28, 24), 3, 3);
    painter.setBrush(QColor(0xF0, 0xF0, 0xF0));
    // The holes step by 5.5: left edges at 4, 9.5, 15, 20.5 and 26, the last ending at 29, inside
    // the strip's edge at 30.
    for (int i = 0; i < 5; ++i) {
        painter.drawRect(QRectF(4 + i * 5.5, 6, 3, 2.5));
        painter.drawRect(QRectF(4 + i * 5.5, 23.5, 3, 2.5));
    }
    // Picture area and play mark.
    painter.setBrush(QColor(0x2E, 0x7D, 0xD2));
    painter.drawRect(QRectF(4, 10, 24, 12));
    painter.setBrush(QColor(0xFF, 0xC1, 0x07));
    painter.drawPolygon(QPolygonF({QPointF(13, 12), QPointF(21, 16), QPointF(13, 20)}));
    painter.end();
    return QIcon(pixmap);
}
