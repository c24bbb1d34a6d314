/*
 * Turns the state of a read into diagnostic text and files. Two functions build whole texts in
 * memory and touch no file; the three Capture functions at the end check the module's captureOn
 * flag, join folder, kind and number into a name, and pass the text or the window to a writer.
 * They ignore the writer's answer and swallow running out of memory, so neither reaches the
 * caller.
 */
#include "DvkCapture.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "DvkModule.h"

namespace dvk {
namespace {

// The attribute counts parameters from 1: the format is the second, the values start at the third,
// so the compiler checks each call's types.
void Append(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string &out, const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // vsnprintf answers the length the full text needed, not what it stored: a line of 600
    // characters appends 511. Text of open length must therefore be added with +=, not through
    // here.
    if (n > 0) out.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

uintmax_t Address(const void *p) { return uintmax_t(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

std::string ParameterDumpText(const char *fontList, bool captureMode, bool fastMode, const DumpArgs &a) {
    std::string t;
    Append(t, "%s\n", kVersionText);
    t += fontList ? fontList : "font info: system error";
    t += "\n\n";
    Append(t, "CaptureMode: %s\n", captureMode ? "enabled" : "disabled");
    Append(t, "FastMode: %s\n\n", fastMode ? "enabled" : "disabled");
    if (!a.direct) {
        // Without a header the zeroed copy makes the bi fields print as 0.
        const BITMAPINFOHEADER h = a.header ? *a.header : BITMAPINFOHEADER{};
        Append(t, "pBMP = %" PRIxMAX " (hex)\n", Address(a.image));
        Append(t, "biBitCount = %d\n", int(h.biBitCount));
        Append(t, "biWidth = %d\n", int(h.biWidth));
        Append(t, "biHeight = %d\n", int(h.biHeight));
        Append(t, "biXPelsPerMeter = %d\n", int(h.biXPelsPerMeter));
        Append(t, "biYPelsPerMeter = %d\n", int(h.biYPelsPerMeter));
        Append(t, "start_x = %d\n", int(a.startX));
        Append(t, "start_y = %d\n", int(a.startY));
    } else {
        Append(t, "imageDIB = %" PRIxMAX " (hex)\n", Address(a.image));
        Append(t, "bitCount = %d\n", int(a.bitCount));
    }
    Append(t, "columns = %d\n", int(a.columns));
    Append(t, "rows = %d\n", int(a.rows));
    Append(t, "originPosition = %d\n", int(a.originPosition));
    const ReadTextOptions &o = a.options;
    Append(t, "font = %c\n", o.font);
    Append(t, "readType = %c\n", o.readType);
    Append(t, "space = %c\n", o.space);
    Append(t, "bLocalSearchMode = %d\n", int(o.bLocalSearchMode));
    Append(t, "bShowErrorsMode = %d\n", int(o.bShowErrorsMode));
    Append(t, "bMultiRegions = %d\n", int(o.bMultiRegions));
    Append(t, "bUnifyText = %d\n", int(o.bUnifyText));
    Append(t, "bCheckFont = %d\n", int(o.bCheckFont));
    Append(t, "minRecoPerc = %d\n", int(o.minRecoPerc));
    Append(t, "marginLT = %d\n", int(o.marginLT));
    Append(t, "marginRT = %d\n", int(o.marginRT));
    Append(t, "marginUP = %d\n", int(o.marginUP));
    Append(t, "marginDN = %d\n", int(o.marginDN));
    Append(t, "maxTextLen = %d\n", int(a.maxTextLen));
    // Just the address is printed; the buffer behind it is not read and may still be unset.
    Append(t, "szText = %" PRIxMAX " (hex)\n", Address(a.szText));
    Append(t, "textInfo = %" PRIxMAX " (hex)\n", Address(a.textInfo));
    return t;
}

std::string CaptureTextFileText(const char *text, int32_t errors, const TextInfo *records, int32_t count) {
    std::string t;
    const char *s = text ? text : "";
    t += s;
    t += "\n\n";
    Append(t, "Length = %d\n", int(std::strlen(s)));
    Append(t, "Decode errors = %d\n\n", int(errors));
    t += "CHR  [   xi,   xf]  [   yi,   yf]\n";
    // 33 is the width of the heading above: 5 for the character column, two brackets of 13 and 2
    // blanks between.
    t += std::string(33, '-');
    t += '\n';
    // The loop does not look for the closing 0xFF record, so count must cover real boxes only.
    // Null records leave a table with its heading alone.
    for (int32_t k = 0; records && k < count; ++k) {
        const TextInfo &r = records[k];
        Append(t, " %c   [%5d,%5d]  [%5d,%5d]\n", r.chr, int(r.xi), int(r.xf), int(r.yi), int(r.yf));
    }
    return t;
}

std::string CaptureFileName(const std::string &folder, const char *kind, int32_t number, const char *extension) {
    char tail[64];
    // Four digits are a minimum: 7 gives "_0007FF", 12345 gives "_12345FF". The folder stays
    // outside the 64-byte buffer, so a long path is not cut.
    std::snprintf(tail, sizeof tail, "/%s_%04dFF.%s", kind, int(number), extension);
    return folder + tail;
}

bool WriteTextFile(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write; its answer counts
    // because buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

void CaptureParameters(const Module &m, int32_t number, const DumpArgs &args) {
    // captureOn decides whether files are written; captureMode is merely printed in the dump.
    if (!m.captureOn) return;
    try {
        std::string list;
        bool haveList = true;
        try {
            list = font_list_text(m.fonts);
        } catch (const std::bad_alloc &) {
            // Caught here, a font list that ran out of memory costs just that entry, and the dump
            // is still attempted.
            haveList = false;
        }
        WriteTextFile(CaptureFileName(m.captureFolder, "parameters", number, "txt"),
                      ParameterDumpText(haveList ? list.c_str() : nullptr, m.captureMode, m.fastMode, args));
    } catch (const std::bad_alloc &) {
    }
}

void CaptureSlice(const Module &m, int32_t number, const BITMAPINFOHEADER *window) {
    if (!m.captureOn) return;
    try {
        write_bmp_file(window, CaptureFileName(m.captureFolder, "slice", number, "bmp"));
    } catch (const std::bad_alloc &) {
    }
}

void CaptureText(const Module &m, int32_t number, const char *text, int32_t errors, const TextInfo *records,
                 int32_t count) {
    if (!m.captureOn) return;
    try {
        WriteTextFile(CaptureFileName(m.captureFolder, "text", number, "txt"),
                      CaptureTextFileText(text, errors, records, count));
    } catch (const std::bad_alloc &) {
    }
}

}  // namespace dvk
