/** @file
 * Codeline and barcode reads from images the host holds (included by
 * QxApi.h).
 *
 * The first argument of each read is a handle of the host's choosing; it is
 * not used.  The decoders are separate libraries beside libQxApi.so, bound
 * by name; a read whose decoder is absent answers -17 where it checks for
 * it, -26 where it does not.
 *
 * Texts come back NUL-terminated.  Where a length pointer carries a value
 * above 0 on entry, that value is the size of the text buffer: a text that
 * does not fit is cut to it (NUL included) and the read answers 2. */
#ifndef QX_API_READS_H
#define QX_API_READS_H

#include <stdint.h>

#include "QxWinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "QxApiExport.h"

/** The caller's small parameter block of a codeline read. */
typedef struct CodelineReadOptions {
    int32_t spaceMode; /**< 0 no blanks, 1 one blank per gap, 2 one per pitch */
    uint8_t readType;  /**< handed to the recogniser ('N', 'X' ...) */
} CodelineReadOptions;

/** Record of a codeline read from a bitmap.  The window is in the unit:
 * pos_x from the image's right edge, pos_y from its first stored row; -1
 * asks for the default of a value. */
typedef struct ReadCodelineRecord {
    HANDLE hImage;         /**< the DIB read, the caller's */
    char codelineType[8];  /**< first character: the recogniser's font letter */
    float pos_x;           /**< window: distance from the image's right edge */
    float pos_y;           /**< window: distance from the first stored row */
    float sizeW;           /**< window width */
    float sizeH;           /**< window height */
    int16_t unit;          /**< 0 millimetres, any other value inches */
    int32_t originMeasure; /**< 0..3 */
    int32_t spaceMode;     /**< as in CodelineReadOptions */
    uint8_t readType;      /**< as in CodelineReadOptions */
    uint16_t textCapacity; /**< bytes of text, its NUL included */
    int32_t *length;       /**< out: characters written to text */
    char *text;            /**< out: the codeline, NUL-ended */
} ReadCodelineRecord, *pReadCodeline; /**< pointer form */

/** Record of a barcode or PDF417 read; zero-filled, then set.  The window
 * is in millimetres, pos_x from the right edge; all four 0 asks the 1-D
 * reader to find the barcodes itself. */
typedef struct ReadBarcodeRecord {
    HANDLE hImage;         /**< the DIB read, the caller's */
    int32_t barcodeType;   /**< low byte: 50..54 1-D, 60 PDF417, 61 Data Matrix, 62 QR Code */
    int32_t pos_x;         /**< window: millimetres from the image's right edge */
    int32_t pos_y;         /**< window: millimetres from the first stored row */
    int32_t sizeW;         /**< window width in millimetres */
    int32_t sizeH;         /**< window height in millimetres */
    char *text;            /**< texts separated by NULs, one more NUL at the end */
    uint16_t textCapacity; /**< bytes of text */
    int32_t *length;       /**< out: bytes written to text */
    char *level;           /**< PDF417: the symbol's error-correction level */
    uint16_t encodeBase;   /**< 64: the result in Base64; 0 as read */
    int32_t fDriverLicense; /**< PDF417: nonzero reads an identity card's symbol */
} ReadBarcodeRecord, *pReadBarcode; /**< pointer form */

/** One region of micro-perforated characters to read on both sides: the
 * descriptor goes to the micro-hole library as it is; the texts read come
 * back in the buffers (NUL-terminated, cut to fit), the verdict in
 * authentic. */
typedef struct MicroHoleRegion {
    int32_t region[4];      /**< the descriptor, handed to the micro-hole library as it is */
    int32_t authentic;      /**< out: the library's verdict on the holes */
    char *frontText;        /**< out: the characters read on the front */
    uint16_t frontTextSize; /**< bytes of frontText */
    char *rearText;         /**< out: the characters read on the rear */
    uint16_t rearTextSize;  /**< bytes of rearText */
} MicroHoleRegion;

/** What the PDF417 reader's DIB entry takes: the image described, then the
 * options with the reader's result record behind them. */
typedef struct Pdf417ImageDescription {
    int32_t reserved0;   /**< 0 */
    int32_t width;       /**< pixels */
    int32_t height;      /**< pixels */
    int32_t stride;      /**< bytes of a row, padded to 4 */
    int16_t planes;      /**< the DIB's planes: 1 */
    int16_t bitCount;    /**< bits per pixel */
    const void *pixels;  /**< the DIB's rows, bottom-up */
    int32_t height2;     /**< the height again */
    int32_t dpi;         /**< 200 */
    int32_t reserved1;   /**< 0 */
    int32_t headerBytes; /**< 48 */
    const void *pixels2; /**< the rows again */
    uint8_t reserved2;   /**< 0 */
    uint8_t darkOnLight; /**< 0 for a 1-bit image whose palette entry 0 is white */
} Pdf417ImageDescription;

/** The options block of the PDF417 reader's DIB entry. */
typedef struct Pdf417Options {
    int32_t size;     /**< 56 */
    int32_t words[7]; /**< 0 */
    int32_t mode;     /**< 8 */
    int32_t reserved; /**< 0 */
    void *result;     /**< set by the reader: level at byte 9, text at byte 40 */
    int32_t tail[2];  /**< 0 */
} Pdf417Options;

#ifdef __cplusplus
static_assert(sizeof(CodelineReadOptions) == 8, "host layout");
static_assert(sizeof(ReadCodelineRecord) == 64, "LP64 layout");
static_assert(sizeof(ReadBarcodeRecord) == 72, "LP64 layout");
static_assert(sizeof(Pdf417ImageDescription) == 64, "LP64 layout");
static_assert(sizeof(Pdf417Options) == 56, "LP64 layout");
static_assert(sizeof(MicroHoleRegion) == 56, "LP64 layout");
#endif

/** Reads the codeline in the window through the recogniser.  *length: text
 * capacity in (low 16 bits), the text's length out.  0; -17 recogniser
 * absent; -34 no image or pointer; -42 a type character outside 'A'..'H',
 * 'M', 'Z'; -68 unit or origin; -1101..-1108 the recogniser's errors. */
QXAPI int32_t QXCodelineReadFromBitmapEx(HANDLE hHost, HANDLE hImage, const char *codelineType, int16_t unit,
                                          int16_t originMeasure, float pos_x, float pos_y, float sizeW,
                                          float sizeH, const CodelineReadOptions *options, char *text,
                                          int32_t *length);
/** The same with origin 0. */
QXAPI int32_t QXCodelineReadFromBitmap(HANDLE hHost, HANDLE hImage, const char *codelineType, int16_t unit,
                                        float pos_x, float pos_y, float sizeW, float sizeH,
                                        const CodelineReadOptions *options, char *text, int32_t *length);
/** The older form: window in whole millimetres, -1 for the defaults; types
 * 'A'..'C', 'E'..'H'. */
QXAPI int32_t QXReadCodelineFromBitmap(HANDLE hHost, HANDLE hImage, const char *codelineType, int32_t pos_x,
                                        int32_t pos_y, int32_t sizeW, int32_t sizeH,
                                        const CodelineReadOptions *options, char *text, int32_t *length);
/** Reads the barcodes of a type into the kit's barcode list and hands back
 * the first; QXGetNextBarcode gives the others.  0 or 2; -26 decoder
 * absent; -29 type; -34; -1201..-1207 the decoder's errors (-1202 or -1207:
 * none found). */
QXAPI int32_t QXReadBarcodeFromBitmap(HANDLE hHost, HANDLE hImage, int32_t barcodeType, int32_t pos_x,
                                       int32_t pos_y, int32_t sizeW, int32_t sizeH, char *text, int32_t *length);
/** The next text of the barcode list: 0 (2 when cut); 13 when none is left. */
QXAPI int32_t QXGetNextBarcode(HANDLE hHost, char *text, int32_t *length);
/** The PDF417 symbol of the image.  0 or 2; -17; -34; -1300.. the reader's. */
QXAPI int32_t QXReadPdf417FromBitmap(HANDLE hHost, HANDLE hImage, char *text, int32_t *length, char *level,
                                      int32_t reserved1, int32_t reserved2, int32_t reserved3, int32_t reserved4);
/** An identity card: its PDF417 symbol, and when barcodeType1D is nonzero
 * its 1-D barcode, found anywhere on the image, upright or turned. */
QXAPI int32_t QXReadBarcodesDriverLicense(HANDLE hHost, HANDLE hImage, int16_t encodeBase, char *codeline2D,
                                           int32_t *length2D, char *level, int32_t barcodeType1D,
                                           char *codeline1D, int32_t *length1D, int32_t reserved1,
                                           int32_t reserved2, int32_t reserved3, int32_t reserved4);
/** The micro-perforated characters of a document's regions, read on the
 * front and rear images through the micro-hole library beside the kit.
 * 0; -17 recogniser absent; -34 an image missing; -68 unit; -123 no
 * regions; -1106 a text cut to its buffer; -1505 no perforation pattern
 * on either side (no region read: not authentic); -1517 micro-hole
 * library absent; -1501.. its other errors. */
QXAPI int32_t QXReadMicroHolesCodelines(HANDLE hHost, HANDLE frontImage, HANDLE rearImage, int32_t verifyHole,
                                         int16_t unit, int16_t nrRegions, MicroHoleRegion *regions);

/* ---- PDF/A documents (the outside kit "Img2PdfAPI" beside the library) ----
 * Information entries (Title, Author, Subject, Keywords, Creator and any
 * other key) kept for every later document: keys and values under 256
 * characters.  0; -1 too long or no memory; -17 kit absent. */
/** Sets a document information entry (Title, Author, Subject, Keywords,
 * Creator or another key; keys and values under 256 characters) kept for
 * every later QXPDFASaveDoc.  0; -1 too long or no memory; -17 kit absent. */
QXAPI int32_t QXPDFASetMetadata(HANDLE hHost, const char *key, const char *value);
/** One entry, or every one with "DeleteAll".  0; -17. */
QXAPI int32_t QXPDFADeleteMetadata(HANDLE hHost, const char *key);
/** A PDF/A-1b file of the front and rear (either may be NULL): each an image
 * file in memory with its size, or a packed DIB with size 0.  0; -1 not
 * written, or written with a page missing; -17. */
QXAPI int32_t QXPDFASaveDoc(HANDLE hHost, HANDLE hReserved, const char *outputFile, int16_t typeDocPdf,
                            const void *frontImage, int32_t frontSize, const void *rearImage, int32_t rearSize);

/** Nonzero height: the reads outline their window on the image. */
QXAPI int32_t QXViewOCRRectangle(int32_t flag, int32_t height);

#ifdef __cplusplus
}
#endif

#endif /* QX_API_READS_H */
