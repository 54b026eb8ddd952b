// The status images of the progress dialog's rows (bitmaps 145, 142, 143,
// 144): waiting (nothing drawn), in progress (two circular arrows),
// succeeded (a white check mark on a green disc), failed (a red cross).
// Each is a row image of the list: width x rowHeight, the bitmap vertically
// centred as the list's row images are (RowImageOffset), the rest
// transparent (where the bitmaps of the list controls carry their mask
// colour).
#pragma once

#include <QPixmap>
#include <vector>

#include "platform/win32.h"

// The bitmap of one of the four ids, 16 x 16, transparent around the drawing.
QPixmap LoadStepBitmap(UINT id);
// The four row images in the order waiting, in progress, succeeded, failed.
std::vector<QPixmap> CreateStepStatusImages(int width, int rowHeight);
