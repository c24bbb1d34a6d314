/* Control block of the recording decoder stand-ins (stub_control()). */
#ifndef RECORDING_DECODERS_H
#define RECORDING_DECODERS_H

#include <stdint.h>

typedef struct StubControl {
    /* set by the test */
    int32_t reply;
    char result[4096];   /* bytes written to the text or result area */
    int32_t resultBytes;
    int32_t leftOut;     /* what the matrix readers leave behind the length */
    int32_t level;
    int32_t pdfLength;   /* length the PDF417 readers report */
    /* recorded */
    int32_t calls;
    int32_t unit, x, y, w, h, type, capacity, origin;
    uint8_t options[28];
    int32_t lengthIn;
    int32_t bitCount;
    uint8_t description[64];
    uint8_t pdfOptions[56];
    /* micro-hole library */
    int32_t mhFailRegion;  /* 1-based region whose read instance fails (0: none) */
    int32_t mhFailReply;
    int32_t mhDocReply;    /* reply that comes with the document instance */
    char mhFront[64], mhRear[64];
    int32_t mhOpen;        /* instances not closed yet */
    int32_t mhReads;
    const void *mhRecogniser;
    int32_t mhFirstRegionWord;
    int32_t rmsKind;
    char rmsText[64];
} StubControl;

#endif
