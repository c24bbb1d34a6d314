/*
 * Holds the decisions and text formats of a document run: how many documents to take and in which
 * mode, which codeline argument to use, and what is written to the result files. The functions
 * work from the settings and values passed in. BarcodeTexts alone keeps state, a buffer filled by
 * repeated rounds of next, a write and commit; OpenCodelineFile and InkImagePath touch the disk.
 */
#include "DemoRuns.h"

#include <cstring>

namespace qxw31 {

// Sorter 1 with no document type or ink option set runs automatically, and NumDocument 0 then
// means 1000000. Sorter 0 or 5 takes the other path.
RunPlan PlanRun(int command, const DemoSettings &s) {
    RunPlan plan;
    if (command == 40002)
        return plan;
    const bool apiRun = s.Sorter != 0 && s.Sorter != 5 && s.ScanDocType == 0 && s.InkDiagnostic == 0 &&
                        s.InkStopMode == 0;
    if (apiRun) {
        plan.automatic = true;
        // Until the feeder runs empty.
        plan.count = s.NumDocument ? s.NumDocument : 1000000;
        return plan;
    }
    // The one-document count is a 16-bit counter.
    plan.count = s.NumDocument ? s.NumDocument : 65535;
    // Overrides even a NumDocument that is set.
    if (s.StatusAfterDocument && s.Sorter == 5)
        plan.count = 65535;
    return plan;
}

// Mode 65 beats bold, and adding 32 makes the letter lower case: 'B' becomes 'b'.
char EndorsementLetter(const DemoSettings &s) {
    char letter = s.FrontPrintBold ? 'B' : 'N';
    if (s.FrontPrintMode == 65)
        letter = 'A';
    if (s.FrontPrintHigh)
        letter = static_cast<char>(letter + 32);
    return letter;
}

// The first matching option wins: MICR, OCR, then bits 0x04 and 0x08, which count only in an
// automatic run.
int CodelineArgument(const DemoSettings &s, bool automatic) {
    const bool micr = s.ReadOptions & 0x01, ocr = s.ReadOptions & 0x02;
    const char font = s.OcrCodelineType[0];
    if (micr)
        return ocr && font == 'M' ? 6 : s.MicrCodelineType;
    if (ocr)
        return font == 'M' ? 77 : automatic ? font : 0;
    if (!automatic)
        return 0;
    if (s.ReadOptions & 0x04)
        return s.BarcodeType;
    if (s.ReadOptions & 0x08)
        return 2;
    return 0;
}

// The first nonempty text wins; with none, last keeps its earlier value.
void UpdateLastCodeline(std::string &last, const char *software, const char *hardware, const char *barcode) {
    for (const char *t : {software, hardware, barcode})
        if (t && *t) {
            last = t;
            return;
        }
}

// 40 replaces any reply, even an error.
int32_t InkRule(const DemoSettings &s, int32_t inkResult, int32_t reply) {
    if ((s.InkStopMode == 2 && inkResult == 1) || (s.InkStopMode == 1 && inkResult == 0))
        return 40;
    return reply;
}

char *BarcodeTexts::next() { return end_ < bytes_.size() ? bytes_.data() + end_ : nullptr; }

int32_t BarcodeTexts::room() const { return static_cast<int32_t>(bytes_.size() - end_); }

// Call after writing at next(). In 8 bytes, "ABC" moves end_ to 4; "WXYZ" then fills the rest
// without a NUL and is kept as "WXY", after which next() returns nullptr.
void BarcodeTexts::commit() {
    if (end_ >= bytes_.size())
        return;
    // A text that filled its room loses its last byte to the NUL.
    const size_t len = strnlen(bytes_.data() + end_, bytes_.size() - end_);
    if (end_ + len == bytes_.size()) {
        bytes_.back() = '\0';
        end_ = bytes_.size();
        return;
    }
    end_ += len + 1;
}

std::vector<std::string> BarcodeTexts::texts() const {
    std::vector<std::string> out;
    for (size_t at = 0; at < end_;) {
        const size_t len = strnlen(bytes_.data() + at, end_ - at);
        out.emplace_back(bytes_.data() + at, len);
        at += len + 1;
    }
    return out;
}

// Zeroing makes a slot committed without a write read as an empty text.
void BarcodeTexts::clear() {
    std::fill(bytes_.begin(), bytes_.end(), '\0');
    end_ = 0;
}

// The caller closes the file; nullptr means it could not be opened.
std::FILE *OpenCodelineFile(const std::string &folder, bool microHole, const DemoSettings &s) {
    const std::string path = folder + (microHole ? "CodelineMicroHolesQX31.txt" : "CodelineQX31.txt");
    std::FILE *f = std::fopen(path.c_str(), s.NewCodelineFile ? "w+" : "a+");
    if (f && microHole) {
        // In append mode the starting position may be 0 even in a filled file, which would repeat
        // the heading.
        std::fseek(f, 0, SEEK_END);
        if (std::ftell(f) == 0)
            std::fputs("Validation,Codeline Front,Codeline Rear,Codeline Arabic,Codeline MICR\n", f);
    }
    return f;
}

std::string CodelineLines(const char *hardware, const char *software, const char *barcode) {
    std::string out;
    for (const char *t : {hardware, software, barcode})
        if (t && *t)
            out.append(t).push_back('\n');
    return out;
}

namespace {
// Low byte first: 0x34, 0x12 gives 4660.
uint16_t Le16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
void Words(std::string &out, const uint8_t *b, int count) {
    for (int i = 0; i < count; ++i)
        out += std::to_string(Le16(b + 2 * i)) + ",";
}
}  // namespace

// The number of columns varies: a block not sent adds nothing, one sent but not read adds a single
// empty column.
std::string InkDetectorLine(const std::string &stamp, const char *codeline, int32_t ink, bool haveImage,
                            int32_t widthPixels, int32_t xPelsPerMeter, const InkBlock &tableA, const InkBlock &tableB,
                            const InkBlock &state) {
    std::string out = stamp + ",";
    out += std::string(codeline ? codeline : "") + ",";
    out += std::to_string(ink) + ",";
    if (haveImage) {
        // Converts pixels per metre to dpi for a width in millimetres: 1600 pixels at 7874 give
        // 203.2. Other resolutions print 0.0.
        const int dpi = xPelsPerMeter == 3937 ? 100 : xPelsPerMeter == 7874 ? 200 : xPelsPerMeter == 11811 ? 300 : 0;
        char width[32];
        std::snprintf(width, sizeof width, "%.1f,", dpi ? widthPixels * 25.4 / dpi : 0.0);
        out += width;
    } else {
        out += ",";
    }
    for (const InkBlock *t : {&tableA, &tableB}) {
        if (!t->sent)
            continue;
        if (t->read)
            Words(out, t->bytes, 64);
        else
            out += ",";
    }
    if (state.sent) {
        if (state.read) {
            // Takes bytes 0 to 21, then byte 22 alone; the next words start at byte 32.
            Words(out, state.bytes, 11);
            out += std::to_string(state.bytes[22]) + ",";
            Words(out, state.bytes + 32, 8);
            Words(out, state.bytes + 48, 8);
            // The text has no NUL of its own when it fills its 64 bytes.
            out.append(reinterpret_cast<const char *>(state.bytes + 64),
                       strnlen(reinterpret_cast<const char *>(state.bytes + 64), 64));
            out += ",";
        } else {
            out += ",";
        }
    }
    return out + "\n";
}

// Tries stamp.jpg, then stamp_2.jpg, stamp_3.jpg and so on. The name is not reserved, so save
// before asking again.
std::string InkImagePath(const std::string &folder, const std::string &stamp) {
    std::string path = folder + stamp + ".jpg";
    for (int n = 2; std::FILE *f = std::fopen(path.c_str(), "rb"); ++n) {
        std::fclose(f);
        path = folder + stamp + "_" + std::to_string(n) + ".jpg";
    }
    return path;
}

// Columns follow the heading written by OpenCodelineFile; a null text leaves its column empty so
// the others stay in place.
std::string MicroHoleLine(bool verified, const char *front, const char *rear, const char *arabic,
                          const char *hardware) {
    std::string out(1, verified ? 'Y' : 'N');
    for (const char *t : {front, rear, arabic, hardware})
        out.append(",").append(t ? t : "");
    return out + "\n";
}

}  // namespace qxw31
