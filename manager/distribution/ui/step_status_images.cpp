/*
 * Paints the status symbols with QPainter and centres each on a transparent pixmap the size of a
 * list row. CreateStepStatusImages calls LoadStepBitmap once per state, which in turn uses
 * DrawArrowArc for the running symbol.
 */
#include "manager/distribution/ui/step_status_images.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "manager/res/distribution_templates.h"
#include "manager/res/ui/row_image.h"

namespace {

constexpr int kBitmapSize = 16;

// Qt counts these angles in sixteenths of a degree, counter-clockwise from three o'clock. A start
// of 20 ends at 170 and one of 200 at 350, so the two arcs of the running symbol leave gaps of 30
// degrees, into which the heads point.
void DrawArrowArc(QPainter& p, const QRectF& box, int startDegrees, const QColor& colour) {
  QPen pen(colour, 2.0, Qt::SolidLine, Qt::FlatCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawArc(box, startDegrees * 16, 150 * 16);
  // The arrow head at the end of the arc.
  const double end = (startDegrees + 150) * M_PI / 180.0;
  const QPointF c = box.center();
  const double r = box.width() / 2.0;
  // Screen y grows downwards, hence the minus on the sine.
  const QPointF tip(c.x() + r * std::cos(end), c.y() - r * std::sin(end));
  const QPointF along(-std::sin(end), -std::cos(end));  // direction of travel
  const QPointF out(std::cos(end), -std::sin(end));
  QPolygonF head;
  head << tip + along * 3.0 << tip + out * 3.0 - along * 1.0 << tip - out * 3.0 - along * 1.0;
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPolygon(head);
}

}  // namespace

QPixmap LoadStepBitmap(UINT id) {
  QPixmap bitmap(kBitmapSize, kBitmapSize);
  // A new QPixmap has undefined contents until it is filled.
  bitmap.fill(Qt::transparent);
  QPainter p(&bitmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(1.5, 1.5, kBitmapSize - 3.0, kBitmapSize - 3.0);
  switch (id) {
    case IDB_STEP_RUNNING: {
      const QColor blue(0x1f, 0x5f, 0xaf);
      DrawArrowArc(p, box.adjusted(1, 1, -1, -1), 20, blue);
      DrawArrowArc(p, box.adjusted(1, 1, -1, -1), 200, blue);
      break;
    }
    case IDB_STEP_SUCCEEDED: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x2e, 0x9d, 0x3a));
      p.drawEllipse(box);
      QPen pen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(pen);
      QPainterPath check;
      check.moveTo(4.5, 8.3);
      check.lineTo(7.0, 10.8);
      check.lineTo(11.5, 5.5);
      p.setBrush(Qt::NoBrush);
      p.drawPath(check);
      break;
    }
    case IDB_STEP_FAILED: {
      QPen pen(QColor(0xd0, 0x21, 0x21), 2.6, Qt::SolidLine, Qt::RoundCap);
      p.setPen(pen);
      p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
      p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
      break;
    }
    // An unknown id gives the same empty image as waiting, not a failure.
    case IDB_STEP_WAITING:
    default:
      break;  // nothing drawn
  }
  p.end();
  return bitmap;
}

std::vector<QPixmap> CreateStepStatusImages(int width, int rowHeight) {
  std::vector<QPixmap> images;
  // A size of 0 or less would make a null pixmap, which cannot be painted on.
  width = std::max(width, 1);
  rowHeight = std::max(rowHeight, 1);
  for (UINT id : {IDB_STEP_WAITING, IDB_STEP_RUNNING, IDB_STEP_SUCCEEDED, IDB_STEP_FAILED}) {
    const QPixmap bitmap = LoadStepBitmap(id);
    QPixmap image(width, rowHeight);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // A width of 40 puts the bitmap at x 12; a width of 10 gives -3, which cuts it evenly on both
    // sides.
    p.drawPixmap((width - bitmap.width()) / 2, RowImageOffset(rowHeight, bitmap.height()), bitmap);
    p.end();
    images.push_back(image);
  }
  return images;
}
