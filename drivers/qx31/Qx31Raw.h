// QX31 raw scan data: the film-read stream of a document, its split into
// pixel planes and magnetic signals, the unit's shading-compensation tables
// and the DIBs built from the planes for each scan mode.
//
// One set of internal buffers serves the driver; everything here runs on the
// thread that holds the driver's busy flag, so nothing is locked.
#ifndef QX31_RAW_H
#define QX31_RAW_H

#include <cstdint>

#include "QxWinTypes.h"

// ---- stream layout --------------------------------------------------------

inline constexpr uint32_t kQx31StreamBlock = 512;
// Grey and colour modes: E13B word, CMC7 word, 254 (front, rear) pairs.
inline constexpr uint32_t kQx31PairsPerBlock = 254;
// Grey+UV modes: E13B word, CMC7 word, 168 (front, rear, UV) triples, 4 unused.
inline constexpr uint32_t kQx31TriplesPerBlock = 168;
// Stream length taken when the unit reports 0.
inline constexpr uint32_t kQx31DefaultStreamLength = 8759296;
// Raw lines are one 300-dpi CIS line long.
inline constexpr uint32_t kQx31LinePixels = 1296;
inline constexpr int kQx31ScanDpi = 300;
// Slack of every built DIB: the builders and in-place reductions never grow it.
inline constexpr uint32_t kQx31DibSpare = 7000;

// ---- compensation tables ----------------------------------------------------

inline constexpr uint32_t kQx31TablePlaneBytes = kQx31LinePixels * 2;
inline constexpr int kQx31TablePlanes = 8;
inline constexpr uint32_t kQx31TablesGrey = 2 * kQx31TablePlaneBytes;   // 5184
inline constexpr uint32_t kQx31TablesGreyUv = 5 * kQx31TablePlaneBytes; // 12960
inline constexpr uint32_t kQx31TablesColour = 8 * kQx31TablePlaneBytes; // 20736
// Byte of the AD-values record that holds the UV level.
inline constexpr uint32_t kQx31AdRecordBytes = 60;
inline constexpr uint32_t kQx31AdUvLevel = 56;

struct Qx31CompensationPlane {
    uint8_t raw[kQx31TablePlaneBytes];  // the words as read
    int16_t offset[kQx31LinePixels];    // word & 0x7F
    int16_t gain[kQx31LinePixels];      // word >> 7
};

struct Qx31Compensation {
    Qx31CompensationPlane plane[kQx31TablePlanes];
    int planes = 0;  // planes read (2, 5 or 8; 0 before the first read)
    int valid = 0;   // 1 after a successful read
};
Qx31Compensation &Qx31Tables();
// Points the image layer's fixed planes (rear grey, colour, UV) at these.
void Qx31PublishShadingTables();

// ---- internal buffers ----------------------------------------------------------

struct Qx31RawBuffers {
    BYTE *stream = nullptr;  // the stream length rounded up to 512: what the film read transfers
    BYTE *e13b = nullptr;    // 2 per block (and a zero behind)
    BYTE *cmc7 = nullptr;    // 2 per block (and a zero behind)
    BYTE *front = nullptr;   // 256 per block
    BYTE *rear = nullptr;    // 256 per block
    BYTE *uv = nullptr;      // 256 per block
    uint32_t size = 0;       // n; 0 before the first allocation
};
const Qx31RawBuffers &Qx31Raw();

// Blocks of a stream of n bytes.  The unit's length need not be whole
// blocks: the film read brings the last one padded, and it holds the end of
// the document's last scan line, so it is split like the others.
inline uint32_t Qx31StreamBlocks(uint32_t n)
{
    return static_cast<uint32_t>((uint64_t(n) + kQx31StreamBlock - 1) / kQx31StreamBlock);
}
// Bytes of each buffer for a stream of n bytes: the signals take 2 bytes
// and the planes 256 bytes (at least the pixels) of every block.
uint32_t Qx31StreamBytes(uint32_t n);
inline uint32_t Qx31SignalBytes(uint32_t n) { return Qx31StreamBlocks(n) * 2; }
inline uint32_t Qx31PlaneBytes(uint32_t n) { return Qx31StreamBlocks(n) * (kQx31StreamBlock / 2); }

// 1 when the six buffers hold a stream of n bytes, 0 when an allocation failed
// or n is longer than any scan mode's longest stream (the buffers stay).
int CreateInternalBuffer_Qx31(uint32_t n);

// The buffers given are the internal ones (or as large as they are for the
// current size); a length above the current size answers -1 before any
// exchange.  Buffers other than the stream may be null.
int32_t ReadImage_Qx31(uint16_t handle, int16_t scanMode, int16_t sorter, BYTE *stream, uint32_t length, BYTE *e13b,
                       BYTE *cmc7, BYTE *front, BYTE *rear, BYTE *uv);

void SplitFilmGray_Qx31(uint32_t length, const BYTE *stream, BYTE *e13b, BYTE *cmc7, BYTE *front, BYTE *rear);
void SplitFilmColor_Qx31(uint32_t length, const BYTE *stream, BYTE *e13b, BYTE *cmc7, BYTE *front, BYTE *rear,
                         BYTE *uv);
void SplitFilmGrayUV_Qx31(uint32_t length, const BYTE *stream, BYTE *e13b, BYTE *cmc7, BYTE *front, BYTE *rear,
                          BYTE *uv);

// Zero samples dropped, the others moved to the front; the rest zero-filled
// when any sample is non-zero.  Answers the number of non-zero samples.
uint32_t CompactSignal_Qx31(BYTE *signal, uint32_t bytes);

// 1 read and unpacked, 0 the read failed (the tables stay as they were).
int ReadCompensationTables_Qx31(uint16_t handle, int greyUv, int colour);

// 0; -1 when a DIB cannot be allocated (those already made are the caller's);
// -1 also for a length above the current internal size when the planes
// given are the internal ones.
int32_t RawToDib_Qx31(const BYTE *front, const BYTE *rear, const BYTE *uv, uint32_t length, char side,
                      int16_t scanMode, int type, int reduce, int builderMode, HANDLE *frontDib, HANDLE *rearDib,
                      HANDLE *uvDib);

// The scan mode's resolution step, in place; other modes leave the DIB alone.
void ConvertScanResolution_Qx31(int16_t scanMode, HANDLE dib);

// Copies the compacted E13B signal up to its first zero byte, at most
// *length bytes; *length gets the number copied.  Always 0.
int32_t GetE13BSignal_Qx31(uint16_t handle, BYTE *out, int32_t *length);
const BYTE *Qx31CompactedCmc7();

// Compensation plane as read for the service operations: side 'F' index 0,
// 1, 2 are planes 0, 2, 3; side 'B' is plane 1.  Null when not read.
const uint8_t *Qx31ScannerTable(char side, int index);

// Bytes of the DIB block of a scan mode for a stream of n bytes.
uint32_t Qx31DibBytes(int16_t scanMode, uint32_t n);
inline bool Qx31IsUvMode(int16_t m) { return m == 40 || m == 41 || m == 42; }
inline bool Qx31IsColourMode(int16_t m) { return m == 10 || m == 11 || m == 22; }

// ---- hooks ---------------------------------------------------------------------------

// Whether a teller drawer is attached (the open worker's finding).  The
// default answers 0.
void Qx31RawSetDrawerQuery(int (*attached)());
// Folder that holds "BinImage" (ending with '/'); null: the library's folder.
void Qx31RawSetDumpFolder(const char *folder);
// Puts this code in the front end's slots (the kit's start-up does it).
void Qx31InstallRawParts();
// Frees the internal buffers and forgets the tables (tests).
void Qx31RawForget();

#endif // QX31_RAW_H
