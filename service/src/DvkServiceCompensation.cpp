// CIS compensation with the printed test documents: the ultraviolet planes
// of the QX31 and QX170 from a SAMPLDOC 069 scan, the QX170 grey and colour
// tables from a SAMPLDOC 309 scan.  Every word is computed before anything
// goes to the unit, so a failed compensation leaves the unit as it was.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DvkServiceCompensation.h"
#include "DvkServiceInternal.h"
#include "DvkServiceQx31Cal.h"
#include "DvkServiceWords.h"
#include "Qx170Flash.h"
#include "Qx170Front.h"
#include "Qx170Link.h"
#include "Qx31Front.h"
#include "Qx31Link.h"
#include "Qx31Raw.h"
#include "Qx31Routines.h"
#include "Dib.h"
#include "services/QxTrace.h"

namespace {

// Widths in columns of the two bands averaged in each image row; where the bands start depends on
// the model and comes in through UvBands.
constexpr int kBrightColumns = 294;
constexpr int kDarkColumns = 358;
// Smallest bright-minus-dark difference that gives a usable gain. At the default level the largest
// gain is 64 * 250 / 33, or 484, which still fits; a lot level of 264 gives 512 and does not.
constexpr int kNarrowUv = 33;
// A compensation word keeps its gain in the upper 9 bits and its subtractor in the lower 7; a gain
// of 64 stands for 1.0 in the ultraviolet planes.
constexpr int kLargestMultiplier = 511;
constexpr double kDefaultUvLevel = 250.0;
// Dialogs for the lot number: the ultraviolet one takes only a non-zero
// number; a prompt that keeps answering 0 is taken for a cancel after this
// many tries (the dialog itself would stay open).
constexpr int kLotTries = 10;

// Rounds to single precision. Several results are cut to whole numbers right after, so computing
// in double instead could move a gain or subtractor by one.
float F(double v) { return static_cast<float>(v); }

bool FileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Ini(const char *file) { return SvcFolder() + file; }

// Gives an empty string when the file, section or key is missing, which callers take as "not set";
// values longer than 255 characters are cut.
std::string IniText(const std::string &file, const char *section, const char *key) {
    char value[256] = {};
    GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
    return value;
}

} // namespace

// ---- images -------------------------------------------------------------------------------

bool ViewDib(HANDLE image, ConstDibView *view) {
    // Fills a view that points into the caller's block and owns nothing, so the block has to
    // outlive the view. When the answer is false the view's fields may hold rejected values and
    // must not be used.
    if (image == nullptr)
        return false;
    const SIZE_T size = GlobalSize(image);
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(image));
    if (p == nullptr)
        return false;
    BITMAPINFOHEADER h;
    bool ok = size >= sizeof h;
    if (ok) {
        std::memcpy(&h, p, sizeof h);
        view->width = h.biWidth;
        // Only the size of the height is kept: row 0 is the first row in memory, whether the DIB
        // is stored bottom-up or top-down.
        view->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        view->bitsPerPixel = h.biBitCount;
        // An 8-bit image is taken to carry a full palette of 256 entries of 4 bytes, whatever
        // number its header gives.
        const uint32_t palette = h.biBitCount == 8 ? 1024u : 0u;
        // DIB rows are padded to 4 bytes: 1301 pixels of 8 bits become (10408 + 31) / 32 * 4 =
        // 1304 bytes.
        view->stride = ((view->width * view->bitsPerPixel + 31) / 32) * 4;
        view->data = p + sizeof h + palette;
        // Header, palette and pixel rows must all fit the block. The sum is made in 64 bits so
        // that a large height cannot wrap it round and pass.
        ok = h.biSize == sizeof h && view->width > 0 && view->height > 0 &&
             (view->bitsPerPixel == 8 || view->bitsPerPixel == 24 || view->bitsPerPixel == 16 ||
              view->bitsPerPixel == 32) &&
             sizeof h + palette + static_cast<uint64_t>(view->stride) * view->height <= size;
    }
    GlobalUnlock(image);
    return ok;
}

// ---- ultraviolet words --------------------------------------------------------------------

int32_t UvWordsFromImage(const ConstDibView &first, const ConstDibView *second, double level, const UvBands &bands,
                         UvWords *out) {
    if (first.bitsPerPixel != 8)
        return kWrongImage;
    // The bands must lie inside the image, and the rows are the CIS pixels
    // ending with the last one.
    if (first.height > kCisPixels || first.width < bands.bright + kBrightColumns ||
        first.width < bands.dark + kDarkColumns)
        return kWrongImage;
    // Whole-number average, fraction dropped, of n pixels of a row; the caller has to check that
    // the band fits, as done above for the first image and below for the second.
    auto mean = [](const ConstDibView &v, int row, int from, int n) {
        const uint8_t *r = v.data + static_cast<size_t>(row) * v.stride + from;
        int sum = 0;
        for (int i = 0; i < n; ++i)
            sum += r[i];
        return sum / n;
    };
    // The second image is only traced and never enters the words, so one of the wrong format is
    // passed over instead of failing the run.
    if (second != nullptr && second->bitsPerPixel == 8 && second->height <= kCisPixels &&
        second->width >= bands.dark + kDarkColumns)
        for (int r = 0; r < second->height; ++r)
            if (mean(*second, r, bands.dark, kDarkColumns) == 0)
                TraceText("%s( Low ) -*- SottrattoreFronte[rr] = %d, rr = %d", bands.name, 0, r);

    *out = UvWords{};
    int32_t rc = 0;
    // An image 10 rows short leaves pixels 0 to 9 without data, and its row 0 belongs to pixel 10.
    const int firstPixel = kCisPixels - first.height;
    for (int k = 0; k < kCisPixels; ++k) {
        // Pixels the image does not reach read as narrow.
        int bright = 0, dark = 0;
        if (k >= firstPixel) {
            bright = mean(first, k - firstPixel, bands.bright, kBrightColumns);
            dark = mean(first, k - firstPixel, bands.dark, kDarkColumns);
            if (dark == 0)
                TraceText("%s( High ) -*- SottrattoreFronte[rr] = %d, rr = %d", bands.name, 0, k - firstPixel);
        }
        const int d = bright - dark;
        if (d < kNarrowUv) {
            // Narrow pixels before kCisCheckedFirst get the same neutral values but do not fail
            // the run. The loop goes on after a failure, so the trace lists every bad pixel.
            if (k >= kCisCheckedFirst) {
                TraceText("%s( High ) -*- MoltiplicatoreFronte[ii] = %d, SottrattoreFronte[ii] = %d, ii = %d",
                          bands.name, 0, dark, k);
                rc = kFrontMeasure;
            }
            out->highMul[k] = out->lowMul[k] = 0;
            out->highSub[k] = out->lowSub[k] = 127;
            continue;
        }
        // With level 250, bright 200 and dark 75, the difference is 125 and the gain 64 * 2 = 128,
        // that is 2.0. The narrow check above keeps the divisor at 33 or more.
        const int m = static_cast<int>(64 * F(level / d));
        // A gain of 512 or more does not fit the word's 9 bits.
        if (m > kLargestMultiplier) {
            TraceText("%s( High ) -*- ValueAdjustPixelFront[ii] = %#x, ii = %d", bands.name, m, k);
            rc = kFrontMeasure;
        }
        // Stored even when too large for a word; callers must look at rc before they use the
        // result.
        out->highMul[k] = m;
        out->highSub[k] = dark;
        // The low-contrast plane lifts the level by 40; a level of 40 or
        // less leaves it no gain at all.
        const float g = F((level - 40) / d);
        if (g <= 0) {
            rc = kFrontMeasure;
            continue;
        }
        // Continuing the example, g = 210 / 125 = 1.68, so the subtractor is 75 - 23 = 52 and the
        // gain 64 * 1.68 rounds to 108. The high plane's gain is cut instead of rounded. The check
        // above keeps 40 / g from dividing by zero.
        out->lowSub[k] = dark - static_cast<int>(40 / g);
        out->lowMul[k] = static_cast<int>(std::lround(64 * g));
        if (out->lowMul[k] > kLargestMultiplier)
            rc = kFrontMeasure;
    }
    TraceText("%s( Reply = %d )", bands.name, rc);
    return rc;
}

// Puts a measured correction on top of the word the unit already uses. The scan was made with gain
// g0 and subtractor s0, and g1 * (g0 * (x - s0) - s1) equals g0 * g1 * (x - (s0 + s1 / g0)): gains
// multiply, and the new subtractor is divided by the old gain. The first loop has to finish before
// the second, which needs the largest subtractor.
int32_t CombineUvPlane(const uint16_t *current, const std::vector<int> &mul, const std::vector<int> &sub,
                       const int *extra, bool adjust, std::vector<uint16_t> *words, int *lowered) {
    std::vector<int> m(kCisPixels), s(kCisPixels);
    int32_t rc = 0;
    int top = 127;
    for (int k = 0; k < kCisPixels; ++k) {
        const int m0 = current[k] >> 7, s0 = current[k] & 127;
        if (m0 == 0) {
            // The unit's word has no gain to take over.
            rc = kFrontMeasure;
            continue;
        }
        const float g0 = F(m0 / 64.0);
        // A current word with gain 128 and subtractor 10, corrected by gain 96 and subtractor 30,
        // gives 64 * 2.0 * 1.5 = 192 and 30 / 2.0 + 10 = 25.
        m[k] = static_cast<int>(64 * g0 * F(mul[k] / 64.0));
        s[k] = static_cast<int>(sub[k] / g0 + (extra != nullptr ? extra[k] : 0) + s0);
        if (m[k] > kLargestMultiplier)
            rc = kFrontMeasure;
        if ((s[k] & 255) > top)
            top = s[k] & 255;
    }
    // With adjust, all subtractors drop by the same amount so that the largest fits 7 bits: if it
    // is 150, down is 23, and subtractors of 150 and 100 become 127 and 77. As top starts at 127,
    // down is never negative.
    const int down = adjust ? (top - 127) & 255 : 0;
    words->assign(kCisPixels, 0);
    for (int k = 0; k < kCisPixels; ++k) {
        s[k] -= down;
        if (m[k] == 0 && s[k] == 0) {
            if (k >= kCisCheckedFirst)
                rc = kFrontMeasure;
            (*words)[k] = 127;
            continue;
        }
        (*words)[k] = CisWord(m[k], s[k]);
    }
    // The caller stores this amount as the unit's own offset, and the next run adds it back
    // through extra.
    if (lowered != nullptr)
        *lowered = down;
    return rc;
}

// ---- the lot number and the reference levels ----------------------------------------------

int32_t AskLot(bool ultraviolet, int32_t *lot) {
    // On a cancel the caller's lot is left unchanged. For grey and colour 0 is a valid lot and is
    // accepted at the first try.
    const char *caption = ultraviolet ? "QX31 / QX170 UV CIS calibration" : "QX31 / QX170 UV CIS Compensation";
    const char *text = ultraviolet ? "Insert Lotto Sampldoc 069" : "Insert Lotto Sampldoc 309";
    for (int i = 0; i < kLotTries; ++i) {
        INT n = 0;
        if (QxAskNumber(caption, text, &n) != IDOK)
            return kLotNotGiven;
        if (!ultraviolet || n != 0) {
            *lot = n;
            return 0;
        }
    }
    return kLotNotGiven;
}

int32_t UvLevel(const char *iniFile, double *level) {
    *level = kDefaultUvLevel;
    // Without the settings file the operator is not asked at all and the default level holds. With
    // it, a cancelled dialog ends the compensation, while a missing or unreadable entry only falls
    // back to the default.
    const std::string ini = Ini(iniFile);
    if (!FileExists(ini))
        return 0;
    int32_t lot = 0;
    if (const int32_t rc = AskLot(true, &lot); rc != 0)
        return rc;
    char key[64];
    // Lot 12 is looked up as LottoDoc_12_compLevelUV.
    std::snprintf(key, sizeof key, "LottoDoc_%d_compLevelUV", static_cast<int>(lot));
    const std::string v = IniText(ini, "SAMPLDOC--069", key);
    char *end = nullptr;
    // Reads the leading number and ignores text after it; when there is none, end stays at the
    // start and the default is kept.
    const double d = std::strtod(v.c_str(), &end);
    if (!v.empty() && end != v.c_str())
        *level = d;
    return 0;
}

// ---- dumps of the ultraviolet compensation ------------------------------------------------

namespace {

// One number for the image and the before, between and after words of a
// run (it moves on after "after"); the read-back words count on their own.
int g_uvDump = 0;
int g_uvReload = 0;

// Dumps are best effort: no error reaches the compensation. Stage "after" and number 3 give a name
// ending in FrontH_after_0003.bin.
void DumpWords(const char *stage, int number, const std::vector<uint16_t> &words) {
    char path[128];
    std::snprintf(path, sizeof path, "DvkServiceTrace/ValueAdjustPixelFrontH_%s_%04d.bin", stage, number);
    // Written only where the folder exists.
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr)
        return;
    // Written byte by byte, low one first, so the file does not depend on the machine's byte
    // order.
    for (uint16_t w : words) {
        const uint8_t b[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
        std::fwrite(b, 1, 2, f);
    }
    std::fclose(f);
}

// Uses the run's current number without moving it on, so the image and the word dumps of one run
// share it.
void DumpImage(HANDLE image) {
    const std::string path = SvcFolder() + "DvkServiceTrace/ImageUV_";
    char number[16];
    std::snprintf(number, sizeof number, "%04d.bmp", g_uvDump);
    const void *block = GlobalLock(image);
    if (block != nullptr)
        SaveDIBimage(block, (path + number).c_str());
    GlobalUnlock(image);
}

// Packs the values as the unit's words are packed, so this dump compares directly with the others:
// gain 128 and subtractor 75 give 128 * 128 + 75 = 16459.
std::vector<uint16_t> HighWords(const UvWords &uv) {
    std::vector<uint16_t> w(kCisPixels);
    for (int k = 0; k < kCisPixels; ++k)
        w[k] = static_cast<uint16_t>(uv.highMul[k] * 128 + (uv.highSub[k] & 127));
    return w;
}

} // namespace

// Must come last of a run's numbered dumps. A run that ends before it leaves the number as it is,
// and the next run then writes to the same names.
void DumpUvAfter(const std::vector<uint16_t> &words) {
    DumpWords("after", g_uvDump, words);
    ++g_uvDump;
}

void DumpUvReload(const std::vector<uint16_t> &words) { DumpWords("reload", g_uvReload++, words); }

// The ultraviolet words of a SAMPLDOC 069 scan with the lot's level.
int32_t UvWordsOfScan(const char *name, HANDLE first, HANDLE second, const char *iniFile, const UvBands &bands,
                      UvWords *uv, const std::vector<uint16_t> *before) {
    TraceText("%s( ini ) -*- pImageUVH = %#lx", name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(first)));
    ConstDibView image{}, other{};
    if (!ViewDib(first, &image))
        return kWrongImage;
    // Dumped before the lot is asked for, so the scan is kept even if the operator cancels.
    DumpImage(first);
    if (before != nullptr)
        DumpWords("before", g_uvDump, *before);
    // The second image is optional: a null or unusable one gives no view and is not an error.
    const bool haveSecond = ViewDib(second, &other);
    double level = 0;
    int32_t rc = UvLevel(iniFile, &level);
    if (rc != 0)
        return rc;
    rc = UvWordsFromImage(image, haveSecond ? &other : nullptr, level, bands, uv);
    // Written before rc is handed back, so a scan with bad pixels leaves its words to look at too.
    DumpWords("between", g_uvDump, HighWords(*uv));
    return rc;
}

// ---- QX31 ----------------------------------------------------------------------------------

namespace {

uint16_t H31() { return Qx31().handle.load(); }

// Turns a link result into the driver's reply code, the form in which this file passes on the
// results of the QX31 transfers.
int32_t Map31(uint16_t link) {
    int32_t reply = 0;
    HandCsuApiErr_Qx31(static_cast<int16_t>(link), 0, &reply);
    return reply;
}

// The parameter record as the unit holds it (60 bytes).
int32_t ReadRecord31(std::vector<uint8_t> *record) {
    // Two reads: index 0 gives the length, index 1 that many bytes. The length arrives low byte
    // first.
    uint8_t n[4] = {};
    int32_t rc = Map31(USB_ReadPWM_Qx31(H31(), n, 3, 0, sizeof n));
    if (rc != 0)
        return rc;
    const uint32_t length = n[0] | n[1] << 8 | n[2] << 16 | static_cast<uint32_t>(n[3]) << 24;
    // The lower limit guarantees the bytes copied below; the upper one keeps a garbled length from
    // causing a huge allocation.
    if (length < kQx31AdRecordBytes || length > 4096)
        return kWrongRecord;
    std::vector<uint8_t> all(length);
    if ((rc = Map31(USB_ReadPWM_Qx31(H31(), all.data(), 3, 1, length))) != 0)
        return rc;
    record->assign(all.begin(), all.begin() + kQx31AdRecordBytes);
    return 0;
}

// The record travels behind a 4-byte head whose last byte is the selector, 64 bytes together for a
// 60-byte record.
int32_t SendRecord31(const std::vector<uint8_t> &record, uint8_t selector) {
    std::vector<uint8_t> p = {0x80, 0x03, 0x0B, selector};
    p.insert(p.end(), record.begin(), record.end());
    return Map31(USB_SetWindow_Qx31(H31(), p.data(), static_cast<uint32_t>(p.size()), 1, 30000));
}

// Gives a copy built from the cached tables, low byte first, so later changes to the cache do not
// reach it. The tables must have been read before.
std::vector<uint16_t> Plane31(int plane) {
    std::vector<uint16_t> w(kCisPixels);
    const uint8_t *raw = Qx31Tables().plane[plane].raw;
    for (int k = 0; k < kCisPixels; ++k)
        w[k] = static_cast<uint16_t>(raw[2 * k] | raw[2 * k + 1] << 8);
    return w;
}

} // namespace

// Measures the scan, merges it with the unit's current words and only then sends: first the record
// with the new offset, then the planes. Plane 4 is the high one, plane 3 the low one.
int32_t CompensazioneImmagineUV_Qx31UV(HANDLE first, HANDLE second) {
    UvWords uv;
    // Tables cached for a unit of the same serial may predate its UV
    // planes: a UV unit's are read again then.
    Qx31State &state = Qx31();
    if (Qx31Tables().planes < 5 && state.unit.greyUv)
        state.tablesValid = ReadCompensationTables_Qx31(H31(), state.unit.greyUv, state.unit.colour);
    const std::vector<uint16_t> before = Plane31(4);
    int32_t rc = UvWordsOfScan("CompensazioneImmagineUV_Qx31UV", first, second, "Qx31_CIScalibration.ini",
                               {2100, 1200, "ScannerSottrattoreMoltiplicatoreUVwithGR_Qx31UV"}, &uv, &before);
    if (rc != 0)
        return rc;
    // The unit's tables as the open read them: a unit without its five
    // planes has no ultraviolet words to correct.
    if (Qx31Tables().planes < 5)
        return kWrongRecord;
    std::vector<uint8_t> record;
    if ((rc = ReadRecord31(&record)) != 0)
        return rc;
    // The unit holds a single UV offset for all pixels. It counts as part of each current high
    // subtractor, so it is added back before a new common offset is worked out.
    std::vector<int> offset(kCisPixels, record[kQx31AdUvLevel]);
    std::vector<uint16_t> high, low;
    int lowered = 0;
    const std::vector<uint16_t> currentHigh = Plane31(4), currentLow = Plane31(3);
    // Only the high plane may be lowered, as the record has just this one offset to make up for
    // it; the low plane passes no extra and no adjust.
    const int32_t highRc = CombineUvPlane(currentHigh.data(), uv.highMul, uv.highSub, offset.data(), true, &high,
                                          &lowered);
    const int32_t lowRc = CombineUvPlane(currentLow.data(), uv.lowMul, uv.lowSub, nullptr, false, &low, nullptr);
    // Both planes are computed even if the first fails, and the high plane's error is the one
    // reported.
    rc = highRc != 0 ? highRc : lowRc;
    DumpUvAfter(high);
    if (rc == 0) {
        // Fits one byte: the largest subtractor is looked at in 8 bits, so lowered is at most 255
        // - 127 = 128.
        record[kQx31AdUvLevel] = static_cast<uint8_t>(lowered);
        rc = SendRecord31(record, 0);
    }
    if (rc == 0) {
        // The packet carries all five planes, so the three that do not change are sent back as
        // they were read. If the record was refused, no planes are sent.
        const std::vector<uint16_t> front = Plane31(0), rear = Plane31(1), greyUv = Plane31(2);
        const std::vector<uint8_t> packet = CisPacket(0x24, {&front, &rear, &greyUv, &low, &high});
        rc = Map31(USB_SendScannersData_Qx31(H31(), packet.data(), static_cast<uint32_t>(packet.size())));
    }
    if (rc == 0) {
        // A later full UV calibration uploads these planes and record.
        Qx31CisModule &m = SvcQx31Module();
        m.uvLow = low;
        m.uvHigh = high;
        m.record = record;
    }
    TraceText("CompensazioneImmagineUV_Qx31UV( rc = %d )", rc);
    return rc;
}

int32_t QX31usbCISCompensation(HWND, int16_t selector, HANDLE first, HANDLE second) {
    TraceWrite("QX31usbCISCompensation", selector, QX_TRACE_ENTRY);
    // The reply when another call holds the busy flag; nothing has been sent to the unit then.
    int32_t rc = kSvcBusy;
    if (Qx31EnterBusy()) {
        SvcBusyHeld<Qx31LeaveBusy> held;
        if (!Qx31IsOpen()) {
            rc = kSvcNotOpen;
        } else {
            rc = CompensazioneImmagineUV_Qx31UV(first, second);
            if (rc == 0) {
                Qx31State &s = Qx31();
                // The cache still holds the old words, so it is read again after a success;
                // otherwise the next compensation would build on them.
                s.tablesValid = ReadCompensationTables_Qx31(H31(), s.unit.greyUv, s.unit.colour);
            }
            // Dumps the cached plane in either case; after a failure these may be the words from
            // before the run.
            DumpUvReload(Plane31(4));
        }
    }
    TraceWrite("QX31usbCISCompensation", rc, QX_TRACE_EXIT);
    return rc;
}

// ---- QX170 ---------------------------------------------------------------------------------

namespace {

uint16_t H170() { return Qx170().QXHandle; }

// The parameter tables 10 and 11 (32 words each) sit in the flash block
// before the first shading table.
constexpr uint32_t kParameterTable = 0;
constexpr int kParameterWords = 32;
// Index of a 16-bit word, so the offset lies 2 * 13 = 26 bytes into the parameter table.
constexpr int kUvOffsetWord = 13;

// Gets the whole front block in two steps, length first and then data, like the QX31 record.
// Lengths below the driver's minimum or above 1 MiB are refused before any memory is taken.
int32_t ReadBlock170(std::vector<uint8_t> *block) {
    uint8_t n[4] = {};
    int32_t rc = SvcMapLink170(USB_ReadScannerData_Qx170(H170(), 'F', 64, 0, sizeof n, n));
    if (rc != 0)
        return rc;
    const uint32_t length = n[0] | n[1] << 8 | n[2] << 16 | static_cast<uint32_t>(n[3]) << 24;
    if (length < kQx170FlashBlockMin || length > (1u << 20))
        return kWrongRecord;
    block->assign(length, 0);
    return SvcMapLink170(USB_ReadScannerData_Qx170(H170(), 'F', 64, 1, length, block->data()));
}

// Splits packed words into the two arrays the flash call takes: 16459 becomes subtractor 75 and
// gain 128. The table file is null because single tables do not use it.
int32_t WriteTable170(int table, const std::vector<uint16_t> &words) {
    std::vector<uint16_t> sub(kCisPixels), mul(kCisPixels);
    for (int k = 0; k < kCisPixels; ++k) {
        sub[k] = words[k] & 127;
        mul[k] = words[k] >> 7;
    }
    return QX170usbWriteFlashScannerData('F', static_cast<int16_t>(table), sub.data(), mul.data(), nullptr);
}

// Packs the driver's separate gains and offsets into words. Offset bits above the lowest 7 are
// dropped here, so a caller that needs them must get them from Qx170Shading().
std::vector<uint16_t> Shading170(int plane) {
    std::vector<uint16_t> w(kCisPixels);
    const ShadingTables_Qx170 &t = Qx170Shading();
    for (int k = 0; k < kCisPixels; ++k)
        w[k] = static_cast<uint16_t>((t.gain[plane][k] << 7) | (t.offset[plane][k] & 127));
    return w;
}

} // namespace

// Same calculation as for the QX31, but the common offset lives in the flash parameter table, and
// the planes are written one table at a time.
int32_t CompensazioneImmagineUV_Qx170UV(HANDLE first, HANDLE second) {
    UvWords uv;
    int32_t rc = UvWordsOfScan("CompensazioneImmagineUV_Qx170UV", first, second, "Qx170_CIScalibration.ini",
                               {1300, 400, "ScannerSottrattoreMoltiplicatoreUVwithGR_Qx170UV"}, &uv, nullptr);
    if (rc != 0)
        return rc;

    std::vector<uint8_t> block;
    // A failure here does not end the run; blockRc is looked at further down, where the offset
    // would be stored.
    const int32_t blockRc = ReadBlock170(&block);
    // Refreshes the driver's cached tables, so the current words taken below are those in the unit
    // now.
    ReadCompensationTables_Qx170(H170());
    std::vector<uint16_t> high, low;
    int lowered = 0;
    const std::vector<uint16_t> currentHigh = Shading170(kQx170ShadeUVH), currentLow = Shading170(kQx170ShadeUVL);
    // The driver's high subtractors carry the unit's UV offset on top of
    // the word's 7 bits; it enters the new subtractors as it stands.
    std::vector<int> extraHigh(kCisPixels);
    // An offset of 150 leaves 22 in the word's 7 bits, so 128 goes in as extra and the sum is 150
    // again.
    for (int k = 0; k < kCisPixels; ++k)
        extraHigh[k] = Qx170Shading().offset[kQx170ShadeUVH][k] - (currentHigh[k] & 127);
    const int32_t highRc = CombineUvPlane(currentHigh.data(), uv.highMul, uv.highSub, extraHigh.data(), true, &high,
                                          &lowered);
    const int32_t lowRc = CombineUvPlane(currentLow.data(), uv.lowMul, uv.lowSub, nullptr, false, &low, nullptr);
    // The last exit before the writes: a bad pixel in either plane leaves the flash untouched.
    if ((rc = highRc != 0 ? highRc : lowRc) != 0)
        return rc;
    DumpUvAfter(high);
    // The UV offset goes to the parameter table only when that table was
    // read: writing it back from nothing would clear the unit's other words.
    if (blockRc == 0) {
        const uint32_t at = kParameterTable + 2 * kUvOffsetWord;
        const int word13 = block[at] | block[at + 1] << 8;
        // The flash is rewritten only when the offset changed. The write sends back the whole
        // block as read, with these two bytes replaced, low byte first.
        if (word13 != lowered) {
            block[at] = static_cast<uint8_t>(lowered);
            block[at + 1] = static_cast<uint8_t>(lowered >> 8);
            if ((rc = SvcMapLink170(USB_WriteFlashScannerData_Qx170(H170(), block.data(),
                                                             static_cast<uint32_t>(block.size())))) != 0)
                return rc;
            QX170_SetScannerLight(nullptr, 0);
        }
    } else {
        TraceText("CompensazioneImmagineUV_Qx170UV() - parameter table not read (%d): UV offset kept", blockRc);
    }
    // Table 5 is the high plane and 4 the low one; the low one is written only if the high one
    // succeeded.
    if ((rc = WriteTable170(5, high)) == 0)
        rc = WriteTable170(4, low);
    TraceText("CompensazioneImmagineUV_Qx170UV( rc = %d )", rc);
    return rc;
}

// Scales the gains of one side so that the scanned document reaches its reference levels; the
// subtractors are written back as read. An 8-bit image corrects the grey table, a 24-bit one the
// three colour tables.
int32_t CompensazioneImmagine_Qx170(char side, HANDLE first, int32_t lot, int16_t grey, int16_t red,
                                    int16_t green, int16_t blue) {
    const std::string ini = Ini("Qx170_CIScalibration.ini");
    // Needed even when the caller gives all four levels, because the averaged band and the
    // thresholds come from this file too.
    if (!FileExists(ini))
        return kNoSettings;
    int levels[4] = {grey, red, green, blue};
    // A single zero level is enough to send all four to the settings file.
    if (!(grey != 0 && red != 0 && green != 0 && blue != 0)) {
        if (lot == -1) {
            if (const int32_t rc = AskLot(false, &lot); rc != 0)
                return rc;
        }
        char key[32];
        // Lot 12 is looked up as lotto12_309, and its entry must hold four numbers, for example
        // 240,238,236,239 for grey, red, green and blue.
        std::snprintf(key, sizeof key, "lotto%d_309", static_cast<int>(lot));
        const std::string v = IniText(ini, "Lotti SAMPLDOC--309", key);
        if (v.empty() || std::sscanf(v.c_str(), " %d , %d , %d , %d", &levels[0], &levels[1], &levels[2],
                                     &levels[3]) != 4) {
            const char *keys[4] = {"compLevelGray", "compLevelRd", "compLevelGr", "compLevelBl"};
            // General levels for a lot without a complete entry. The loop ends at the first
            // missing key, so that level and those after it keep the value they had.
            for (int i = 0; i < 4; ++i) {
                const std::string one = IniText(ini, "SAMPLDOC--309", keys[i]);
                if (one.empty())
                    break;
                levels[i] = std::atoi(one.c_str());
            }
        }
    }
    if (side != 'F' && side != 'B')
        return kBadSide;
    const std::string start = IniText(ini, "Coefficient calibration", "xStartScanAvg");
    const std::string stop = IniText(ini, "Coefficient calibration", "xStopScanAvg");
    const std::string thrFront = IniText(ini, "Coefficient calibration", "thrBackgroundFr");
    const std::string thrRear = IniText(ini, "Coefficient calibration", "thrBackgroundRe");
    if (start.empty() || stop.empty() || thrFront.empty() || thrRear.empty())
        return kNoSettings;
    // The band runs from x0 up to but not including x1, so x1 may equal the image width.
    const int x0 = std::atoi(start.c_str()), x1 = std::atoi(stop.c_str());
    const int threshold = std::atoi((side == 'F' ? thrFront : thrRear).c_str());
    ConstDibView image{};
    if (!ViewDib(first, &image))
        return kWrongImage;
    // ViewDib also accepts 16 and 32 bits, for which there are no tables here.
    if (image.bitsPerPixel != 8 && image.bitsPerPixel != 24)
        return kWrongImage;
    // The averaged band must lie inside the image and every CIS pixel have its row.
    if (x0 < 0 || x1 <= x0 || x1 > image.width)
        return kNoSettings;
    // A taller image is accepted and its extra rows are not read. Unlike the ultraviolet scan, a
    // shorter one is refused.
    if (image.height < kCisPixels)
        return kWrongImage;

    // Ties a flash table to its byte within a pixel, its target level and the gain value that
    // stands for 1.0.
    struct Plane {
        int table, byte, level, unit;
    };
    std::vector<Plane> planes;
    // DIB pixels are stored blue, green, red, so red is byte 2 and goes to table 3. The colour
    // tables count 64 as a gain of 1.0, the grey table 128.
    if (image.bitsPerPixel == 24)
        planes = {{3, 2, levels[1], 64}, {2, 1, levels[2], 64}, {1, 0, levels[3], 64}};
    else
        planes = {{0, 0, levels[0], 128}};
    const int bytes = image.bitsPerPixel / 8;
    // Every table is read and computed before the first is written.
    std::vector<std::vector<uint16_t>> subs, muls;
    for (const Plane &p : planes) {
        std::vector<uint16_t> sub(kCisPixels), mul(kCisPixels);
        int32_t rc = QX170usbReadFlashScannerData(side, static_cast<int16_t>(p.table), sub.data(), mul.data());
        if (rc != 0)
            return rc;
        for (int k = 0; k < kCisPixels; ++k) {
            // Image row k belongs to CIS pixel k, so each row yields the gain of one pixel.
            const uint8_t *row = image.data + static_cast<size_t>(k) * image.stride;
            int sum = 0, n = 0;
            for (int x = x0; x < x1; ++x) {
                const int v = row[x * bytes + p.byte];
                // Only values above the side's threshold are averaged; darker ones would pull the
                // average down and the gain up.
                if (v > threshold) {
                    sum += v;
                    ++n;
                }
            }
            // With no value above the threshold the pixel keeps its present gain, and the division
            // below is avoided.
            if (n == 0)
                continue;
            const int average = sum / n;
            // The present gain is scaled by level / average: level 250, average 200 and a colour
            // gain of 100 give 64 * 1.25 * 1.5625 = 125.
            const int m = static_cast<int>(p.unit * F(static_cast<double>(p.level) / average) *
                                           F(static_cast<double>(mul[k]) / p.unit));
            // One pixel out of range refuses the whole run, which costs nothing as no table has
            // been written yet.
            if (m > kLargestMultiplier || m < 0)
                return kFrontMeasure;
            mul[k] = static_cast<uint16_t>(m);
        }
        subs.push_back(sub);
        muls.push_back(mul);
    }
    int32_t rc = 0;
    // Stops at the first failed write; tables written before it keep their new gains.
    for (size_t i = 0; i < planes.size() && rc == 0; ++i)
        rc = QX170usbWriteFlashScannerData(side, static_cast<int16_t>(planes[i].table), subs[i].data(),
                                           muls[i].data(), nullptr);
    if (rc == 0)
        QX170_SetScannerLight(nullptr, 0);
    return rc;
}

int32_t QX170usbCISCompensation(HWND, int16_t selector, HANDLE first, HANDLE second, int32_t lot, int16_t grey,
                                int16_t red, int16_t green, int16_t blue) {
    TraceWrite("QX170usbCISCompensation", selector, QX_TRACE_ENTRY);
    int32_t rc = kSvcBusy;
    if (SvcQx170EnterBusy()) {
        // Looked at under the flag, which is then given back at once: keeping it would make the
        // table calls below find the unit busy.
        const bool open = Qx170().OpenCount.load() > 0;
        // The flash-table operations take the flag themselves.
        SvcQx170LeaveBusy();
        // Any selector other than 11 is passed on as the side, and CompensazioneImmagine_Qx170
        // refuses all but 'F' and 'B'.
        if (!open)
            rc = kSvcNotOpen;
        else if (selector == 11)
            rc = CompensazioneImmagineUV_Qx170UV(first, second);
        else
            rc = CompensazioneImmagine_Qx170(static_cast<char>(selector), first, lot, grey, red, green, blue);
    }
    TraceWrite("QX170usbCISCompensation", rc, QX_TRACE_EXIT);
    return rc;
}

// ---- the QX170 driver instance's busy flag -------------------------------------------------

bool SvcQx170EnterBusy() {
    // Test and set happen as one atomic step, so of two callers at once only one gets true. It
    // does not wait: a taken flag answers false immediately.
    int32_t idle = 0;
    return Qx170().fBusy.compare_exchange_strong(idle, 1);
}

// Clears the flag without checking who set it, so it may be called only after SvcQx170EnterBusy
// answered true.
void SvcQx170LeaveBusy() { Qx170().fBusy.store(0); }
