// Capture files of a read, written only when the folder "Images_DvkDecod"
// existed beside the library when it was loaded: the parameter dump, the
// slice bitmap and the text file, numbered by the capture counter.  A file
// that cannot be opened is left out; the read goes on.
#ifndef DVK_CAPTURE_H
#define DVK_CAPTURE_H

#include <cstdint>
#include <string>

#include "DvkDecod.h"
#include "DvkPrepare.h"

namespace dvk {

// What the dump prints of the call, as the caller passed it.
struct DumpArgs {
    bool direct = false;             // DECODE_ReadTextDirect
    const void *image = nullptr;     // pBMP or imageDIB
    const BITMAPINFOHEADER *header = nullptr;  // the DIB's header (pBMP form)
    int32_t bitCount = 0;            // Direct form
    int32_t startX = 0, startY = 0;
    int32_t columns = 0, rows = 0;
    int32_t originPosition = 0;
    ReadTextOptions options{};
    int32_t maxTextLen = 0;
    const void *szText = nullptr;
    const void *textInfo = nullptr;
};

// The dump's text; `fontList` null prints "font info: system error".
// Addresses are printed as full 64-bit hex.
std::string ParameterDumpText(const char *fontList, bool captureMode, bool fastMode, const DumpArgs &a);
// The text file: the text, its length and errors, then one line per record
// (character, along start and end, across start and end).
std::string CaptureTextFileText(const char *text, int32_t errors, const TextInfo *records, int32_t count);

// "<folder>/parameters_%04dFF.txt" and the like.
std::string CaptureFileName(const std::string &folder, const char *kind, int32_t number, const char *extension);
// Writes `text` in text mode; false when the file cannot be written.
bool WriteTextFile(const std::string &path, const std::string &text);

struct Module;
// The three capture files of read `number`, written only when capture is
// on; a file that cannot be written is left out.
void CaptureParameters(const Module &m, int32_t number, const DumpArgs &args);
void CaptureSlice(const Module &m, int32_t number, const BITMAPINFOHEADER *window);
void CaptureText(const Module &m, int32_t number, const char *text, int32_t errors, const TextInfo *records,
                 int32_t count);

}  // namespace dvk

#endif
