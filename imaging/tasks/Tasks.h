// Image tasks: one record in, one QX_Reply out, on the caller's thread.
// Every operation of the kit on an image goes through them: the image
// exports, the document exports and the drivers' document loops.
//
// New images and encoded buffers are global memory blocks the caller owns.
// Input images are never changed.
#pragma once

#include <cstdint>
#include <string>

#include "QxWinTypes.h"

constexpr int kTaskPathSize = 260;

// Encodings and saves.  The caller zero-fills it and sets what it needs.
struct SaveImageRecord {
    int32_t quality;     // JPEG 2..255, PNG 0..9, TIFF type 8 quality
    HANDLE hImage;
    char filename[kTaskPathSize];
    int32_t Type;        // TIFF type 3, 8, 25, 27, 28, 29
    int32_t SaveMode;    // TIFF/PNG 0..3
    int32_t PageNumber;  // 1 or more
    HANDLE *image;       // memory encodings: the encoded buffer
    int32_t *ImageSize;  // memory encodings: its size in bytes
    char signatureInfo[16];
};
using pSaveImage = SaveImageRecord *;

// WmConvertImage200to100: allocated by the caller with GlobalAlloc and freed
// by the task.
struct Convert200Record {
    HANDLE pImage;
    HANDLE *result;
};

constexpr int32_t kSideFront = 70;  // 'F'
constexpr int32_t kSideRear = 66;   // 'B'

struct ConvertBWRecord {
    int32_t side;  // kSideFront or kSideRear
    int32_t Method;
    HANDLE GrayImage;
    HANDLE *BWImage;
    uint16_t Threshold;
    float Margine;
};

struct ResizeRecord {
    HANDLE hImage;
    HANDLE *result;
    int32_t dpi;
};

struct RotateRecord {
    HANDLE hImage;
    int32_t angle;  // hundredths of a degree
    HANDLE *result;
};

struct ImageAdjustRecord {
    HANDLE hImage;
    HANDLE *result;
    int32_t level;  // -1000..1000
};

// Set by the QX170 and QX6xx opens; 1 quadruples the ultraviolet part of
// the grey merge.
extern int32_t UvMergeMode;

int32_t WmConvertImage200to100(Convert200Record *record);
int32_t WmConvertImageToBW(ConvertBWRecord *record);
int32_t WmConvertImageUVToBW(HANDLE grey, HANDLE ultraviolet, int32_t reserved, float reservedFloat, int32_t polarity,
                             HANDLE *result);
int32_t WmConvertToJPEG(pSaveImage record);
int32_t WmConvertToPNG(pSaveImage record);
int32_t WmConvertToTIFF(pSaveImage record);
int32_t WmSaveDIB(pSaveImage record);
int32_t WmSaveJPEG(pSaveImage record);
int32_t WmSavePNG(pSaveImage record);
int32_t WmSaveTIFF(pSaveImage record);
int32_t WmResizeImage(ResizeRecord *record);
int32_t WmRotateImage(RotateRecord *record);
int32_t WmImageBrightness(ImageAdjustRecord *record);
int32_t WmImageContrast(ImageAdjustRecord *record);
int32_t ResizeImageForFormat(HANDLE image, uint16_t resolution, uint16_t scanMode, HANDLE *result);

// WmCutImage: x from the left of the stored row, y from the first stored
// row, all in pixels.
struct CutRecord {
    HANDLE hImage;
    HANDLE *result;
    int32_t x, y, width, height;
};

// WmIQAImage: fileFlag 1 analyses the two files, 0 the two buffers.
struct IQARecord {
    int32_t DocType;
    HANDLE front;
    HANDLE rear;
    const char *frontFile;
    const char *rearFile;
    void *frontBuffer;
    int32_t frontSize;
    void *rearBuffer;
    int32_t rearSize;
    int32_t fileFlag;
};

constexpr int kDigitalTextBytes = 256;
constexpr int kDigitalFaceBytes = 66;

// WmDigitalPrint: draws into the image.  text is not NUL-terminated.
struct DigitalPrintRecord {
    HANDLE hImage;
    char text[kDigitalTextBytes];
    uint16_t length;
    char face[kDigitalFaceBytes];
    int32_t points;
    int32_t bold, italic, underline;
    int32_t colour;  // grey level, low byte
    uint16_t unit;
    int32_t x, y;    // top-left of the text cell, y from the picture's top row
};

int32_t WmCutImage(CutRecord *record);
int32_t WmDigitalPrint(DigitalPrintRecord *record);
// A driver's stored digital string drawn on the sides its letter names
// ('F', 'B', 'X' both); the record's text is set from text.  Each draw is
// traced under the caller's name with the string's number.
void WmDigitalPrintSides(DigitalPrintRecord &record, const std::string &text, char side, HANDLE front, HANDLE rear,
                         const char *caller, long number);
int32_t WmMergeImageColorAndUV(HANDLE colour, HANDLE ultraviolet, int32_t reserved, float threshold, HANDLE *result);
int32_t WmMergeImageGrayAndUV(HANDLE grey, HANDLE ultraviolet, int32_t mergeMode, float threshold, HANDLE *result);
int32_t WmSmoothingImage(HANDLE image, int32_t parameter, HANDLE *result);
int32_t WmRegionSpatialFilter(HANDLE image, int16_t x0, int16_t y0, int16_t width, int16_t height, int16_t type,
                              HANDLE *result);
int32_t WmIQAImage(IQARecord *record);

// Where the unit's identification text of the ultraviolet threshold comes
// from (the QX170 driver registers it) and the last flag given to the
// ultraviolet PWM setting.
using UvIdentitySource = void (*)(char *out, int capacity);
void TasksRegisterUvIdentity(UvIdentitySource source);
void TasksSetUvHighContrastFlag(int32_t flag);

// Task replies.
constexpr int32_t kTaskNotBound = -17;
constexpr int32_t kTaskJpegFailed = -12;
constexpr int32_t kTaskDibNotWritten = -18;
constexpr int32_t kTaskTiffFailed = -19;
constexpr int32_t kTaskPngFailed = -129;
constexpr int32_t kTaskResizeFailed = -112;
constexpr int32_t kTaskRotateFailed = -78;
constexpr int32_t kTaskBrightnessFailed = -82;
constexpr int32_t kTaskContrastFailed = -83;
constexpr int32_t kTaskFontFailed = -92;
constexpr int32_t kTaskFilterType = -65;
