// The document steps that single documents and automatic runs share: the
// document command, the test that locates a document in the unit's
// memory, the status test, the codeline and the raw image reads.
#ifndef QX120_DOC_H
#define QX120_DOC_H

#include <cstdint>

#include "Qx120Front.h"

inline constexpr uint32_t kQx120LineBytes = 848;
inline constexpr uint32_t kQx120RawBufferBytes = 32u << 20;
inline constexpr uint32_t kQx120CodelineBlock = 256;

// Memory mode: the unit keeps documents one after another in its memory.
bool Qx120MemoryMode(const Qx120State &s, int16_t unitScanMode);

// The document command with the request's options (mapped reply).
int32_t DocHandle_Qx120(Qx120State &s, const Qx120DocRequest &d);
// Waits while the unit is busy, then stores where the slot's document lies.
// 0, 7 (double leafing) or the mapped error.
int32_t ExecTestUnit_Qx120(Qx120State &s, int slot, bool memoryMode);
// Status test; a lost print string is sent again.  1 on an error (the
// mapped reply in *reply), else 0 with the first status byte.
int32_t TestUnitAndReloadString_Qx120(Qx120State &s, uint8_t *status0, int32_t *reply);
// The unit's codeline block: the MICR text and, for types 21 and 22, the
// optical text.  Sizes in/out; a text that does not fit answers 2.
int32_t ReadCodeLineHW_Qx120(Qx120State &s, int16_t type, char *codeline, int16_t *size, char *optical,
                             int16_t *opticalSize);
// One side ('F' or 'B') of the slot's stretch into buffer (the 32 MiB raw
// buffer): its length and line width out.  Clear-black 1 on the 121 and
// 122 has the unit cut the dark band above the document.
int32_t ReadImage_Qx120(Qx120State &s, Qx120InfoDoc &doc, char side, uint8_t *buffer, uint32_t *length,
                        uint32_t *width, int16_t clearBlack);
// The colour planes of the colour units: 'G', 'H', 'I' the blue, green and
// red plane of the front, 'C', 'D', 'E' of the rear; 'Y', 'W', 'Z' both
// sides' plane of one colour.
bool Qx120IsPlaneSide(char side);
// The front and the rear plane a side asks for (0: none).
char Qx120FrontPlane(char side);
char Qx120RearPlane(char side);
// Reads the planes the side asks for, of a document scanned in colour that
// has those sides, into the raw buffers (lengths 0 for what was not read).
int32_t Qx120ReadPlanes(Qx120State &s, Qx120InfoDoc &doc, char side, uint32_t *lenF, uint32_t *widthF,
                        uint32_t *lenB, uint32_t *widthB);
// Builds the planes read into grey DIBs (front and rear outputs, each
// optional): scan mode 11 gives the column-pair builder of the colour unit.
int32_t Qx120BuildPlanes(Qx120State &s, const Qx120InfoDoc &doc, char side, uint32_t lenF, uint32_t widthF,
                         uint32_t lenB, uint32_t widthB, int16_t clearBlack, HANDLE *front, HANDLE *back);
// The document's height in a preview: over all lines, the furthest
// position from the line's start that ends a run of four bright samples, + 1.
uint32_t FindRightEdge_Qx120(const uint8_t *lines, uint32_t count, uint32_t pitch);
// Lines of pitch bytes packed to width bytes each, in place.
void PackRawLines_Qx120(uint8_t *lines, uint32_t count, uint32_t pitch, uint32_t width);

// Dark lines at the start of a preview: lines with fewer than four bright samples.
uint32_t CountLeadingLines_Qx120(const uint8_t *lines, uint32_t count, uint32_t pitch);
// A window of the slot's document: x, w along it in units of 8 scan lines
// (w -1: to its end), y, h across it in units of 8 pixels.
int32_t ReadImagePiece_Qx120(Qx120State &s, Qx120InfoDoc &doc, char side, int32_t x, int32_t y, int32_t w,
                             int32_t h, uint8_t *buffer, uint32_t *length, uint32_t *width);
int32_t QX120_ReadImagePiece(HWND hWnd, char mode, char Side, int32_t NrDoc, int32_t pos_x, int32_t pos_y,
                             int32_t sizeW, int32_t sizeH, HANDLE *hImage);

#endif // QX120_DOC_H
