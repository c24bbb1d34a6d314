// Image-quality analysis of a document's front and rear images.
#include "DvkIqa.h"

#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include <mutex>
#include <new>
#include <string>

#include "helpers/HelperGrey.h"

namespace {

constexpr const char *kVersion = "DvkIqa 1.0.0";
constexpr const char *kIniName = "DvkIqa.ini";
constexpr double kMmPerInch = 25.4;
// A column or row with fewer document pixels is noise beside the document.
constexpr int32_t kMinEdgePixels = 4;
// Fewer edge columns than this give no skew measure.
constexpr int32_t kMinSkewColumns = 16;

// The built-in limits. LoadLimits starts from this record and overwrites only the keys it finds
// with valid values, so each number here is the fallback for its key.
struct Limits {
    int level = 64;
    int minW = 140, maxW = 240, minH = 60, maxH = 120;
    int minPaper = 150, maxInk = 200;
    int maxSkew = 200;
    int minBytes = 600, maxBytes = 400000;
    int maxDiff = 6;
};

// Guards the three variables below. Check holds it for a whole analysis and the two getters take
// it to copy, so a reader gets the state of one finished run, not a mixture of two.
std::mutex g_lock;
DVKIQA_TESTS_ERRORS g_last[2] = {};
int32_t g_iniError = DVKIQA_INI_OK;
char g_iniBadKey[64] = "";

std::string IniPath() {
    Dl_info info{};
    // The address of a function in this library makes dladdr name the file the library was loaded
    // from, whatever the process's current directory is. A library at /opt/x/lib.so gives
    // /opt/x/DvkIqa.ini.
    if (!dladdr(reinterpret_cast<void *>(&IniPath), &info) || !info.dli_fname)
        return kIniName;
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kIniName;
}

// One limit: a missing key keeps the default; a value that is not a whole
// number keeps it too and is reported.
void ReadLimit(const std::string &file, const char *section, const char *key, int &value) {
    char text[32];
    GetPrivateProfileStringA(section, key, "", text, sizeof text, file.c_str());
    if (!*text)
        return;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Text left after the number, as in "12mm", is refused, and so are negatives. The upper bound
    // keeps the conversion to int in range, and an overflowing number fails it too, since strtol
    // then returns LONG_MAX. With several bad keys the last one read is the one reported.
    if (*end != '\0' || v < 0 || v > 100000000) {
        g_iniError = DVKIQA_INI_BAD_VALUE;
        std::snprintf(g_iniBadKey, sizeof g_iniBadKey, "%s/%s", section, key);
        return;
    }
    value = int(v);
}

Limits LoadLimits(int32_t docType) {
    Limits l;
    // Cleared on every load, so an error reported for an earlier file does not outlive its
    // correction.
    g_iniError = DVKIQA_INI_OK;
    g_iniBadKey[0] = '\0';
    const std::string file = IniPath();
    struct stat st{};
    if (stat(file.c_str(), &st) != 0) {
        g_iniError = DVKIQA_INI_MISSING;
        return l;
    }
    ReadLimit(file, "Document", "DocumentLevel", l.level);
    char typeSection[32];
    std::snprintf(typeSection, sizeof typeSection, "DocType%d", docType);
    // The default section is read first and the type's own second, so the type wins key by key. If
    // [DocType3] holds only MaxWidthMM, its other three limits still come from [DocTypeDefault].
    for (const char *section : {"DocTypeDefault", static_cast<const char *>(typeSection)}) {
        ReadLimit(file, section, "MinWidthMM", l.minW);
        ReadLimit(file, section, "MaxWidthMM", l.maxW);
        ReadLimit(file, section, "MinHeightMM", l.minH);
        ReadLimit(file, section, "MaxHeightMM", l.maxH);
    }
    ReadLimit(file, "Brightness", "MinPaperGrey", l.minPaper);
    ReadLimit(file, "Brightness", "MaxInkGrey", l.maxInk);
    ReadLimit(file, "Skew", "MaxSkewHundredths", l.maxSkew);
    ReadLimit(file, "Compression", "MinBytesPerSqInch", l.minBytes);
    ReadLimit(file, "Compression", "MaxBytesPerSqInch", l.maxBytes);
    ReadLimit(file, "FrontRear", "MaxDifferenceMM", l.maxDiff);
    return l;
}

// The horizontal resolution serves for both axes. 7874 pixels per metre * 0.0254 = 199.9996,
// rounded to 200; a zero or negative field is taken as 200 dpi.
int32_t DpiOf(const void *dib) {
    const int32_t pels = static_cast<const BITMAPINFOHEADER *>(dib)->biXPelsPerMeter;
    const int32_t dpi = int32_t(std::lround(pels * 0.0254));
    return dpi > 0 ? dpi : 200;
}

// The least-squares slope of an edge, in hundredths of a degree.
int32_t EdgeSkew(const std::vector<std::pair<int32_t, int32_t>> &pts) {
    // Too few points yield 0, which passes the skew test rather than failing it.
    if (int32_t(pts.size()) < kMinSkewColumns)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &[x, y] : pts)
        sx += x, sy += y, sxx += double(x) * x, sxy += double(x) * y;
    const double n = double(pts.size()), den = n * sxx - sx * sx;
    if (den == 0)
        return 0;
    // Rows gained per column. An edge that moves 1 row in 50 columns has slope 0.02, about 1.146
    // degrees, and is returned as 115.
    const double slope = (n * sxy - sx * sy) / den;
    return int32_t(std::lround(std::atan(slope) * 180.0 / M_PI * 100.0));
}

// Measures one side and runs its own tests; the front/rear test comes after.
void Analyse(const qxhelp::Grey &g, int32_t dpi, const Limits &l, int64_t compressedBytes, DVKIQA_TESTS_ERRORS &e) {
    std::vector<int32_t> cols(size_t(g.width)), rows(size_t(g.height));
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x)
            if (g.at(x, y) > l.level)
                ++cols[size_t(x)], ++rows[size_t(y)];
    // Each bound moves inwards past sparse columns or rows but stops at its opposite, so at least
    // one column and one row remain even on a picture without a document. The rectangle is then
    // never empty for the loops below.
    int32_t x0 = 0, x1 = g.width - 1, y0 = 0, y1 = g.height - 1;
    while (x0 < x1 && cols[size_t(x0)] < kMinEdgePixels) ++x0;
    while (x1 > x0 && cols[size_t(x1)] < kMinEdgePixels) --x1;
    while (y0 < y1 && rows[size_t(y0)] < kMinEdgePixels) ++y0;
    while (y1 > y0 && rows[size_t(y1)] < kMinEdgePixels) --y1;
    // Fractions of a millimetre are dropped: 1200 columns at 200 dpi are 152.4 mm and count as
    // 152.
    e.WidthMM = int32_t((x1 - x0 + 1) * kMmPerInch / dpi);
    e.HeightMM = int32_t((y1 - y0 + 1) * kMmPerInch / dpi);
    e.DocumentSize_Error = e.WidthMM < l.minW || e.WidthMM > l.maxW || e.HeightMM < l.minH || e.HeightMM > l.maxH;

    // Paper: the brightest tenth of the document's pixels; ink: the darkest
    // twentieth of everything inside its rectangle.
    int paperHist[256] = {}, allHist[256] = {};
    int64_t nPaper = 0, nAll = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            const uint8_t v = g.at(x, y);
            ++allHist[v], ++nAll;
            if (v > l.level)
                ++paperHist[v], ++nPaper;
        }
    // Both walks stop at the grey where the running count reaches its share. With 1000 document
    // pixels, 60 at 255 and 50 at 254, the sum is 60 and then 110, which reaches 100, so paper is
    // 254.
    int paper = 255, ink = 0;
    for (int64_t seen = 0; paper > 0 && (seen += paperHist[paper]) < nPaper / 10;)
        --paper;
    for (int64_t seen = 0; ink < 255 && (seen += allHist[ink]) < nAll / 100;)
        ++ink;
    e.PaperGrey = paper;
    e.TooDark_Error = paper < l.minPaper;
    e.TooLight_Error = ink >= l.maxInk;

    // The document's top or bottom edge against the transport, whichever
    // lies inside the picture along more columns.
    std::vector<std::pair<int32_t, int32_t>> top, bottom;
    // A tenth is left out at each end, because near the corners of a tilted document a column can
    // meet its left or right side instead of the top or bottom edge.
    const int32_t margin = (x1 - x0) / 10;
    for (int32_t x = x0 + margin; x <= x1 - margin; ++x) {
        int32_t t = 0, b = g.height - 1;
        while (t < g.height && g.at(x, t) <= l.level) ++t;
        while (b >= 0 && g.at(x, b) <= l.level) --b;
        // An edge in the outermost two rows may be the picture's border rather than the
        // document's, so it gives no point; nor does a column without a document pixel, where t
        // runs to the height.
        if (t > 1 && t < g.height)
            top.emplace_back(x, t);
        if (b < g.height - 2 && b >= 0)
            bottom.emplace_back(x, b);
    }
    e.SkewHundredths = EdgeSkew(top.size() >= bottom.size() ? top : bottom);
    e.Skew_Error = std::abs(e.SkewHundredths) > l.maxSkew;

    e.BytesPerSqInch = 0;
    e.Compression_Error = 0;
    if (compressedBytes > 0) {
        const double sqInch = double(x1 - x0 + 1) * (y1 - y0 + 1) / (double(dpi) * dpi);
        // The floor on the area avoids a division by almost nothing and the cap keeps the result
        // within int32_t. For example, 33000 bytes over 1200 x 550 pixels at 200 dpi, 16.5 square
        // inches, give 2000.
        e.BytesPerSqInch = int32_t(std::min<double>(compressedBytes / std::max(sqInch, 1e-6), 2e9));
        e.Compression_Error = e.BytesPerSqInch < l.minBytes || e.BytesPerSqInch > l.maxBytes;
    }
}

// No name, an empty name and a file that cannot be examined all give 0, which Analyse treats as
// "not given" and skips the compression test.
int64_t FileBytes(const char *name) {
    struct stat st{};
    return name && *name && stat(name, &st) == 0 ? int64_t(st.st_size) : 0;
}

// Common path of both exports. Being noexcept, it lets no exception reach the C caller; running
// out of memory is answered as a bad argument.
int32_t Check(int32_t docType, const void *images[2], const int64_t bytes[2]) noexcept {
    std::lock_guard<std::mutex> lock(g_lock);
    try {
        const Limits l = LoadLimits(docType);
        int32_t reply = DVKIQA_PASSED;
        bool measured[2] = {};
        for (int side = 0; side < 2; ++side) {
            DVKIQA_TESTS_ERRORS &e = g_last[side];
            // Reset before the image is looked at, so a side not supplied this time shows zeros
            // instead of the previous analysis.
            e = DVKIQA_TESTS_ERRORS{};
            // GetIQATestsErrors copies the whole record, Size included, so it must be right here
            // for the caller's record to be accepted again next time.
            e.Size = sizeof e;
            if (!images[side])
                continue;
            qxhelp::Grey g;
            if (!qxhelp::ReadGrey(images[side], g)) {
                e.Function_Paramiter_Error = 1;
                // The other side is still analysed and its results can be fetched, but this reply
                // takes precedence over any failed test.
                reply = DVKIQA_BAD_ARGUMENT;
                continue;
            }
            Analyse(g, DpiOf(images[side]), l, bytes[side], e);
            measured[side] = true;
        }
        if (!images[0] && !images[1]) {
            g_last[0].Function_Paramiter_Error = g_last[1].Function_Paramiter_Error = 1;
            return DVKIQA_BAD_ARGUMENT;
        }
        // Needs both sizes. With the default of 6, widths of 152 and 158 mm pass and 152 and 159
        // fail; the flag is then set on both sides.
        if (measured[0] && measured[1]) {
            const bool differ = std::abs(g_last[0].WidthMM - g_last[1].WidthMM) > l.maxDiff ||
                                std::abs(g_last[0].HeightMM - g_last[1].HeightMM) > l.maxDiff;
            g_last[0].FrontRear_Error = g_last[1].FrontRear_Error = differ;
        }
        if (reply != DVKIQA_PASSED)
            return reply;
        for (const auto &e : g_last)
            if (e.DocumentSize_Error || e.TooLight_Error || e.TooDark_Error || e.Skew_Error || e.Compression_Error ||
                e.FrontRear_Error)
                return DVKIQA_FAILED;
        return DVKIQA_PASSED;
    } catch (const std::bad_alloc &) {
        return DVKIQA_BAD_ARGUMENT;
    }
}

}  // namespace

extern "C" {

DVKIQA_API int32_t DVKIQACheckImageIQA(int32_t docType, const void *front, const void *rear, const char *frontFile,
                                       const char *rearFile) {
    const void *images[2] = {front, rear};
    const int64_t bytes[2] = {FileBytes(frontFile), FileBytes(rearFile)};
    return Check(docType, images, bytes);
}

DVKIQA_API int32_t DVKIQACheckImageIQAMemory(int32_t docType, const void *front, const void *rear,
                                             const void *frontBuffer, int32_t frontSize, const void *rearBuffer,
                                             int32_t rearSize) {
    const void *images[2] = {front, rear};
    // Only the sizes are used, the compressed bytes are not read. A null buffer or a negative size
    // counts as not given.
    const int64_t bytes[2] = {frontBuffer ? std::max(frontSize, 0) : 0, rearBuffer ? std::max(rearSize, 0) : 0};
    return Check(docType, images, bytes);
}

DVKIQA_API int32_t GetIQATestsErrors(DVKIQA_TESTS_ERRORS *front, DVKIQA_TESTS_ERRORS *rear) {
    // Both records are checked before either is written, so one wrong Size leaves both untouched.
    if ((front && front->Size != int32_t(sizeof *front)) || (rear && rear->Size != int32_t(sizeof *rear)))
        return DVKIQA_BAD_RECORD;
    std::lock_guard<std::mutex> lock(g_lock);
    if (front)
        *front = g_last[0];
    if (rear)
        *rear = g_last[1];
    return 0;
}

DVKIQA_API int32_t DVKIQALibraryVersion(char *buffer, int32_t length) {
    // The version has 12 characters, so the buffer needs at least 13 bytes.
    if (!buffer || length < int32_t(std::strlen(kVersion)) + 1)
        return -1;
    std::strcpy(buffer, kVersion);
    return 0;
}

DVKIQA_API int32_t GetIQALoadIniError(int32_t *error, char *badKey) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (error)
        *error = g_iniError;
    // Copies the full 64 bytes even when the key is empty, so the caller's buffer must be that
    // large.
    if (badKey)
        std::memcpy(badKey, g_iniBadKey, sizeof g_iniBadKey);
    return 0;
}

}  // extern "C"
