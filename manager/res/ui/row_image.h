// CreateRowImage: the row images of the list controls. A bitmap of the row's
// size filled with the image lists' transparency colour RGB(255, 0, 255),
// with the resource bitmap copied in at x 0 and the vertical offset below.
#pragma once

#include <QPixmap>

// The y offset of a bitmap of height bitmapHeight in a row of height
// rowHeight: 0 when equal, else ((d + 1) % 2) + d / 2 with d = rowHeight -
// bitmapHeight, truncating division and a remainder with the sign of d.
int RowImageOffset(int rowHeight, int bitmapHeight);

// Returns false when the size is empty or the bitmap is null.
bool CreateRowImage(QPixmap& out, int width, int height, const QPixmap& bitmap);
