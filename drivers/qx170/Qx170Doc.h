// QX170 single-document state shared by the document path and the image
// builders.
#ifndef QX170_DOC_H
#define QX170_DOC_H

#include <cstdint>

#include "QxWin.h"

struct Qx170Doc {
    int16_t FrontStamp = 0, Validate = 0, CodeLine = 0;
    char Side = 'X', SideGiven = 'X';
    int16_t ScanModeRequested = 0, ScanMode = 0;
    int16_t Feeder = 0, Sorter = 0, WaitTimeout = 'G', Beep = 0, ScanDocType = 0;
    int32_t fReadImages = 0;
    // Post-processing of the images.
    int32_t toBW = 0, halve = 0, to120 = 0, to240 = 0, halveUV = 0;
    // Image request.
    int16_t ClearBlack = 0;
    char ImageSide = 'X';
    int32_t reloadLength = 0;
    // Codeline request.
    int32_t fOcrWithCodeline = 0;
    uint32_t frontDataLength = 0;
    HANDLE pending = nullptr;
    int16_t bwMethod = 4, bwThreshold = 450;
    float bwFactor = 0;
};
Qx170Doc &Qx170DocState();

// Raw side to DIB: len raw bytes of one plane, side 10 front or 12 rear.
// 0; -22 len 0; -1 no memory; -44 a mode or side no builder takes.
int32_t RawToDib_Qx170(uint32_t len, const uint8_t *raw, HANDLE *pDib, HANDLE *pDib2, int16_t scanMode,
                       int32_t clearBlack, int32_t side, int16_t post);

// Colour DIB (and UV DIB, may be none) of a thirds-order colour scan, into
// DIBs already allocated; post 0 cleans the UV up, 1 crops, 2 deskews.
// Also the QX6xx driver's colour builder.
int32_t ColorDib(int16_t post, uint32_t len, const uint8_t *raw, int32_t clearBlack, HANDLE *pDib, HANDLE *pDib2,
                 int dpi);

// The OCR strip turned by a quarter (4-bit); -1 without memory.
int32_t TransposeImageOCR_Qx170(HANDLE src, HANDLE *dst);

// Sensor position of pixel k of a raw line of w pixels.
enum class Qx170Order { Plain, OlHalves, OlBytePairs, Thirds };
int Qx170SensorPosition(Qx170Order order, int k, int w);

// ---- what automatic runs share with single documents ----------------------------------------
// The planes of one side ('F' or 'B') into raw; -22 when they cannot fit.
int32_t ReadRawSide_Qx170(char side, int16_t mode, uint32_t len, uint8_t *raw);
// Side 'N': the zero-length last read that lets the unit drop the planes.
int32_t ReadLastPlaneOnly_Qx170(int16_t mode, uint8_t *raw);
// The E13B signal into 65536 bytes.
int32_t LoadE13Bsignal_Qx170(uint8_t *dest);
// The E13B signal for the host: the one kept when this document's codeline
// was decoded from it (length left as it was), else read from the unit
// with its length (the samples + 513).
int32_t ReadE13BSignalKept_Qx170(uint8_t *dest, int32_t *length);
// Bitonal, halving and resampling steps the document state asks for.
int32_t PostProcess_Qx170(HANDLE *image, HANDLE *second, bool front);
bool ScanModeAccepted_Qx170(int16_t mode);
// The document command with the document state's arguments; testFirst
// tests the unit first (and resets one that lost its settings).
int32_t DocCommand_Qx170(int testFirst);

#endif
