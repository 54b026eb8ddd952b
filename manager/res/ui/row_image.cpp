/*
 * Builds a row pixmap with the bitmap near its vertical middle, and sets out only on success.
 */
#include "manager/res/ui/row_image.h"

#include <QPainter>

int RowImageOffset(int rowHeight, int bitmapHeight) {
  if (rowHeight == bitmapHeight) return 0;
  const int d = rowHeight - bitmapHeight;
  // Row 20 with bitmap 16 gives d = 4, so 1 + 2 = 3; row 21 gives d = 5, so 0 + 2 = 2.
  return ((d + 1) % 2) + d / 2;  // C++ division truncates and % keeps the sign of d
}

bool CreateRowImage(QPixmap& out, int width, int height, const QPixmap& bitmap) {
  if (width <= 0 || height <= 0 || bitmap.isNull()) return false;
  QPixmap image(width, height);
  image.fill(QColor(255, 0, 255));
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawPixmap(0, RowImageOffset(height, bitmap.height()), bitmap);
  painter.end();
  out = image;
  return true;
}
