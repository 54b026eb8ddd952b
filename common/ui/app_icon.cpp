#include "common/ui/app_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal m = size / 16.0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x5f, 0xaf));
  p.drawRoundedRect(QRectF(m, m, size - 2 * m, size - 2 * m), 3 * m, 3 * m);
  // A downward arrow: an update arriving.
  p.setBrush(Qt::white);
  const qreal c = size / 2.0;
  QPolygonF arrow;
  arrow << QPointF(c - 1.5 * m, 3 * m) << QPointF(c + 1.5 * m, 3 * m) << QPointF(c + 1.5 * m, 8 * m)
        << QPointF(c + 4 * m, 8 * m) << QPointF(c, 12.5 * m) << QPointF(c - 4 * m, 8 * m)
        << QPointF(c - 1.5 * m, 8 * m);
  p.drawPolygon(arrow);
  return pixmap;
}

}  // namespace

QIcon LoadAppIcon() {
  static const QIcon icon = [] {
    QIcon i;
    for (int size : {16, 24, 32, 48, 64}) i.addPixmap(DrawIcon(size));
    return i;
  }();
  return icon;
}

QHBoxLayout* AppIconBeside(QLayout* texts, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setPixmap(LoadAppIcon().pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(8);
  row->addLayout(texts, 1);
  return row;
}
