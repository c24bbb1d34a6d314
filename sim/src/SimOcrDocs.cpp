#include "SimOcrDocs.h"
#include "SimDocument.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string_view>

namespace qxsim {
namespace {

// Debian's fonts-ocr-a and fonts-ocr-b; the recogniser's fonts are built
// from the same outlines.
constexpr const char *kOcrAFile = "/usr/share/fonts/truetype/ocr-a/OCRA.ttf";
constexpr const char *kOcrBFile = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
// Cheque printers set OCR-A and OCR-B at 10 characters per inch: the face
// is sized so that its advance fills that pitch (about 10 points for the
// Debian files), measured on a '0' drawn at a reference size.
constexpr double kReferencePoints = 12.0;
constexpr double kOcrPitchInch = 0.1;
constexpr double kMicrPitchInch = 0.125;
constexpr uint8_t kInk = 8;

constexpr std::string_view kOcrAChars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<>+-/ ";
// What every OCR-B font of the recogniser knows (numeric, alphanumeric and
// the Italian set share these).
constexpr std::string_view kOcrBChars = "0123456789<>+ ";
constexpr std::string_view kCmc7Chars = "0123456789ABCDE";
constexpr std::string_view kE13BChars = "0123456789:;<-";

bool onlyOf(std::string_view text, std::string_view chars) {
    return std::all_of(text.begin(), text.end(), [&](char c) { return chars.find(c) != std::string_view::npos; });
}

// The outline faces, loaded once per process and kept: FreeType faces are
// not shared between threads, so every render holds the lock.
struct Faces {
    std::mutex lock;
    FT_Library lib = nullptr;
    FT_Face ocrA = nullptr, ocrB = nullptr;
    Faces() {
        if (FT_Init_FreeType(&lib) != 0) {
            lib = nullptr;
            return;
        }
        if (FT_New_Face(lib, kOcrAFile, 0, &ocrA) != 0) ocrA = nullptr;
        if (FT_New_Face(lib, kOcrBFile, 0, &ocrB) != 0) ocrB = nullptr;
    }
    ~Faces() {
        if (ocrA) FT_Done_Face(ocrA);
        if (ocrB) FT_Done_Face(ocrB);
        if (lib) FT_Done_FreeType(lib);
    }
};

Faces &faces() {
    static Faces f;
    return f;
}

// One line of text in an outline font: each glyph's pen at the left of its
// pitch cell, anti-aliased over what is there.
bool drawOutline(FT_Face face, const std::string &text, std::vector<uint8_t> &raster, int width, int xLeft,
                 int baseline) {
    if (face == nullptr || FT_Set_Char_Size(face, 0, FT_F26Dot6(kReferencePoints * 64), kDpi, kDpi) != 0 ||
        FT_Load_Char(face, FT_ULong('0'), FT_LOAD_NO_HINTING) != 0 || face->glyph->advance.x <= 0)
        return false;
    const double advancePixels = static_cast<double>(face->glyph->advance.x) / 64.0;
    const double points = kReferencePoints * kOcrPitchInch * kDpi / advancePixels;
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(points * 64)), kDpi, kDpi) != 0) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        const FT_ULong code = static_cast<uint8_t>(c);
        if (FT_Get_Char_Index(face, code) == 0 || FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0)
            return false;
        const FT_Bitmap &bm = face->glyph->bitmap;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.num_grays < 2) return false;
        const int pen = xLeft + static_cast<int>(std::lround(static_cast<double>(i) * kOcrPitchInch * kDpi));
        const int left = pen + face->glyph->bitmap_left, top = baseline - face->glyph->bitmap_top;
        for (unsigned y = 0; y < bm.rows; ++y)
            for (unsigned x = 0; x < bm.width; ++x) {
                const int ox = left + static_cast<int>(x), oy = top + static_cast<int>(y);
                if (ox < 0 || oy < 0 || ox >= width || oy >= kLinePixels) continue;
                const int cover = bm.buffer[static_cast<size_t>(y) * static_cast<size_t>(std::abs(bm.pitch)) + x];
                uint8_t &p = raster[static_cast<size_t>(oy) * static_cast<size_t>(width) + static_cast<size_t>(ox)];
                const int v = p - (p - kInk) * cover / (bm.num_grays - 1);
                p = static_cast<uint8_t>(std::min<int>(p, v));
            }
    }
    return true;
}

}  // namespace

bool opticalCodelineOption(const std::string &key, const std::string &value, bool hasValue, DocumentSpec &spec,
                           bool &taken) {
    taken = key == "ocr-a" || key == "ocr-b" || key == "mixed" || key == "dropout";
    if (!taken) return false;
    if (key == "dropout") {
        char *end = nullptr;
        const double p = hasValue && !value.empty() ? std::strtod(value.c_str(), &end) : -1.0;
        if (end == nullptr || *end != '\0' || !(p >= 0.0 && p <= 1.0)) return false;
        spec.signalDropout = p;
        return true;
    }
    if (hasValue) return false;
    spec.opticalFont = key == "ocr-a" ? 'A' : key == "ocr-b" ? 'B' : 'X';
    // Printed in toner: the ink detector finds no magnetic ink.
    spec.ink = false;
    return true;
}

bool isOpticalDocument(const DocumentSpec &spec) { return spec.opticalFont != 0; }

bool isValidOpticalCodeline(const DocumentSpec &spec, const std::string &text) {
    if (text.empty() || text.size() > 80) return false;
    switch (spec.opticalFont) {
    case 'A': return onlyOf(text, kOcrAChars);
    case 'B': return onlyOf(text, kOcrBChars);
    case 'X': {
        const size_t x = text.find('X');
        return x != std::string::npos && x > 0 && x + 1 < text.size() && onlyOf(text.substr(0, x), kCmc7Chars) &&
               onlyOf(text.substr(x + 1), kE13BChars);
    }
    default: return false;
    }
}

std::string makeOpticalCodeline(const DocumentSpec &spec) {
    std::mt19937 rng(spec.seed * 2246822519u + 91u);
    auto of = [&](std::string_view chars, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += chars[rng() % chars.size()];
        return s;
    };
    switch (spec.opticalFont) {
    case 'A': return of("0123456789", 4) + of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3) + "<" + of("0123456789", 8) + "+";
    case 'B': return of("0123456789", 6) + "<" + of("0123456789", 10) + ">" + of("0123456789", 3) + "+";
    case 'X': return of("0123456789", 7) + "A" + of("0123456789", 4) + "X" + of("0123456789", 9) + "<";
    default: return {};
    }
}

bool drawOpticalCodeline(const DocumentSpec &spec, const std::string &text, std::vector<uint8_t> &raster, int width,
                         double rightInch, double baselineInch) {
    if (!isValidOpticalCodeline(spec, text)) return false;
    const int baseline = kLinePixels - 1 - static_cast<int>(std::lround(baselineInch * kDpi));
    const int right = width - static_cast<int>(std::lround(rightInch * kDpi));
    if (spec.opticalFont == 'X') {
        // The CMC7 part on the left, then the 'X' and the E13B part, each
        // at the magnetic fonts' pitch.
        const size_t x = text.find('X');
        const std::string cmc7 = text.substr(0, x), e13b = text.substr(x);
        const int cell = static_cast<int>(std::lround(kMicrPitchInch * kDpi));
        const int left = right - cell * static_cast<int>(text.size());
        return qxmicr::DrawCodeline(raster.data(), width, kLinePixels, width, kDpi, left, baseline, cmc7,
                                    qxmicr::MicrFont::CMC7, kInk) >= 0 &&
               qxmicr::DrawCodeline(raster.data(), width, kLinePixels, width, kDpi,
                                    left + cell * static_cast<int>(cmc7.size()), baseline, e13b,
                                    qxmicr::MicrFont::E13B, kInk) >= 0;
    }
    Faces &f = faces();
    std::lock_guard<std::mutex> hold(f.lock);
    const int left = right - static_cast<int>(std::lround(static_cast<double>(text.size()) * kOcrPitchInch * kDpi));
    return drawOutline(spec.opticalFont == 'A' ? f.ocrA : f.ocrB, text, raster, width, left, baseline);
}

}  // namespace qxsim
