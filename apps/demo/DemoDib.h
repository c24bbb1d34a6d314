// Packed DIBs (the kit's images) to and from QImage.
#pragma once

#include "QxWinTypes.h"

#include <QImage>

namespace qxw31 {

// The picture of a packed DIB (1, 4, 8 bits with palette, 24 bits); a null
// image when the block does not hold a whole one.  A resolution of 0 is
// shown as 150 dpi.
QImage DibToKitBitmap(HANDLE dib);
// A 24-bit packed DIB of the picture, freed with GlobalFree; nullptr when
// out of memory.
HANDLE KitBitmapToDib(const QImage &image);

}  // namespace qxw31
