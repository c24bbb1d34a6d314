// Glyph sources: the MICR glyph grids of sim/micr, the OCR-A and OCR-B
// outline fonts through FreeType, and the micro-hole dot matrices.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "FontBuilder.h"
#include "MicrSynth.h"

namespace fontbuilder {
namespace {

// Draws one character at a time into a square picture of ink shares from 0 to 1 and notes the
// centre of its ink box. The constructor opens the two OCR faces and works out their print sizes
// once; Render then picks a source, places the glyph with its pen origin a quarter from the left
// and its baseline three quarters down, and finishes with Centre. An empty Coverage is the one
// sign of failure Render gives. The OCR faces are shared by the calls to Render, while the hole
// patterns and MICR glyphs need no font file.
constexpr const char *kOcrAFile = "/usr/share/fonts/truetype/ocr-a/OCRA.ttf";
constexpr const char *kOcrBFile = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
// OCR-A and OCR-B codelines are printed at 10 characters per inch: the
// point size is the one at which the face's advance is that pitch.
constexpr double kOcrPitchInch = 0.1;
constexpr double kPointsPerInch = 72.0;
// Sizes outside these are no cheque font: a damaged or foreign file.
constexpr double kLeastOcrPoints = 6.0, kMostOcrPoints = 16.0;

// Micro-hole characters: holes of half a cell on a cell of 0.02 inch (2
// pixels on a 4-pixel pitch at 200 dpi), rows top first.
constexpr double kHoleCellInch = 0.02;
constexpr double kHoleInch = 0.01;
// One character as w columns by h rows, stored row after row in cells, where '1' is a hole. The
// string must hold w * h digits, because Render indexes it by r * w + k without looking at its
// length.
struct HolePattern {
    char c;
    int32_t w, h;
    const char *cells;
};
const HolePattern kHolePatterns[] = {
    {'#', 5, 7, "01010010101111101010111110101001010"}, {'&', 5, 7, "00100010100010001000101001001001101"},
    {'\'', 1, 2, "11"},                                  {'*', 5, 7, "00100101010111001110011101010100100"},
    {'-', 3, 1, "111"},                                  {'/', 5, 5, "0000100010001000100010000"},
    {'0', 5, 7, "01110100011001110101110011000101110"}, {'1', 5, 7, "00100011001010000100001000010011111"},
    {'2', 5, 7, "01110100010000100010001000100011111"}, {'3', 5, 7, "11111000100010001110000010000111110"},
    {'4', 5, 7, "00010001100101010010111110001000010"}, {'5', 5, 7, "11111100001111000001000011000101110"},
    {'6', 5, 7, "00110010001000011110100011000101110"}, {'7', 5, 7, "11111100010000100010001000100010000"},
    {'8', 5, 7, "01110100011000101110100011000101110"}, {'9', 5, 7, "01110100011000101111000010001001100"},
    {'@', 5, 6, "011101000110110101111000001111"},      {'A', 5, 7, "00100010101000110001111111000110001"},
    {'B', 5, 7, "11110100011000111110100011000111110"}, {'C', 5, 7, "01111100001000010000100001000001111"},
    {'D', 5, 7, "11110100011000110001100011000111110"}, {'E', 5, 7, "11111010000010000010001000100011111"},
    {'F', 5, 7, "11111100001000011110100001000010000"}, {'G', 5, 7, "01110100011000010111100011000101110"},
    {'H', 5, 7, "10001100011000111111100011000110001"}, {'I', 3, 7, "111010010010010010111"},
    {'J', 5, 7, "00111000100001000010000101001001100"}, {'K', 5, 7, "10001100101010011000101001001010001"},
    {'L', 5, 7, "10000100001000010000100001000011111"}, {'M', 5, 7, "10001110111010110001100011000110001"},
    {'N', 5, 7, "10001100011100110101100111000110001"}, {'O', 5, 7, "01110100011000110001100011000101110"},
    {'P', 5, 7, "11110100011000111110100001000010000"}, {'Q', 5, 7, "01110100011000110001101010111000001"},
    {'R', 5, 7, "11110100011000111110101001001010001"}, {'S', 5, 7, "01111100001000001110000010000111110"},
    {'T', 5, 7, "11111001000010000100001000010000100"}, {'U', 5, 7, "10001100011000110001100011000101110"},
    {'V', 5, 7, "10001100011000110001100010101000100"}, {'W', 5, 7, "10001100011000110001101011010101010"},
    {'X', 5, 7, "10001100010101000100010101000110001"}, {'Y', 5, 7, "10001100010101000100001000010000100"},
    {'Z', 5, 7, "11111000010001000100010001000011111"},
};

Coverage Blank(int32_t size) {
    Coverage c;
    c.width = c.height = size;
    c.ink.assign(size_t(size) * size_t(size), 0.0f);
    return c;
}

// Centre of the ink box; false when there is no ink.
bool Centre(Coverage &c) {
    int32_t x0 = c.width, x1 = -1, y0 = c.height, y1 = -1;
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
            if (c.ink[size_t(y) * size_t(c.width) + size_t(x)] > 0.0f) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0) return false;
    c.centreX = (x0 + x1 + 1) / 2.0;
    c.centreY = (y0 + y1 + 1) / 2.0;
    return true;
}

// Adds a rectangle in pixels with its share of each pixel covered.
void AddRect(Coverage &c, double x0, double y0, double x1, double y1) {
    for (int32_t y = std::max(0, int32_t(std::floor(y0))); y < std::min(c.height, int32_t(std::ceil(y1))); ++y) {
        const double hy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int32_t x = std::max(0, int32_t(std::floor(x0))); x < std::min(c.width, int32_t(std::ceil(x1))); ++x) {
            const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            float &v = c.ink[size_t(y) * size_t(c.width) + size_t(x)];
            v = std::min(1.0f, v + float(wx * hy));
        }
    }
}

}  // namespace

// Owns the FreeType handles, which are raw pointers that the renderer's destructor must release. A
// null face or a point size of 0 means that font can't be drawn.
struct GlyphRenderer::Faces {
    FT_Library library = nullptr;
    FT_Face ocrA = nullptr;
    FT_Face ocrB = nullptr;
    double pointsA = 0, pointsB = 0;
    std::string error;
};

namespace {

// The point size at which the face advances one pitch per character,
// from the advance of its '0' in font units; 0 when it has none usable.
double PointsForPitch(FT_Face face, double pitchInch) {
    if (!face || face->units_per_EM == 0) return 0;
    if (FT_Load_Char(face, FT_ULong('0'), FT_LOAD_NO_SCALE) != 0) return 0;
    const double advancePerEm = double(face->glyph->advance.x) / double(face->units_per_EM);
    if (advancePerEm <= 0) return 0;
    const double points = pitchInch * kPointsPerInch / advancePerEm;
    return points >= kLeastOcrPoints && points <= kMostOcrPoints ? points : 0;
}

}  // namespace

// A font that doesn't open leaves the other sources usable, so construction goes on after
// recording the error. If both files fail, the message for OCR-B is the one kept.
GlyphRenderer::GlyphRenderer() : faces_(std::make_unique<Faces>()) {
    if (FT_Init_FreeType(&faces_->library) != 0) {
        faces_->library = nullptr;
        faces_->error = "FreeType does not start";
        return;
    }
    if (FT_New_Face(faces_->library, kOcrAFile, 0, &faces_->ocrA) != 0) {
        faces_->ocrA = nullptr;
        faces_->error = std::string("cannot open ") + kOcrAFile + " (Debian package fonts-ocr-a)";
    }
    if (FT_New_Face(faces_->library, kOcrBFile, 0, &faces_->ocrB) != 0) {
        faces_->ocrB = nullptr;
        faces_->error = std::string("cannot open ") + kOcrBFile + " (Debian package fonts-ocr-b)";
    }
    faces_->pointsA = PointsForPitch(faces_->ocrA, kOcrPitchInch);
    faces_->pointsB = PointsForPitch(faces_->ocrB, kOcrPitchInch);
    // Asked only when no error is recorded yet, since a face that didn't open also has 0 points
    // and its own message says more.
    if (faces_->error.empty() && (faces_->pointsA == 0 || faces_->pointsB == 0))
        faces_->error = "an OCR font file has no usable advance";
}

double GlyphRenderer::Points(Source source) const {
    return source == Source::OcrA ? faces_->pointsA : source == Source::OcrB ? faces_->pointsB : 0;
}

// Faces go before the library: FT_Done_FreeType frees the faces still open, and releasing one
// after that would touch freed memory.
GlyphRenderer::~GlyphRenderer() {
    if (faces_->ocrA) FT_Done_Face(faces_->ocrA);
    if (faces_->ocrB) FT_Done_Face(faces_->ocrB);
    if (faces_->library) FT_Done_FreeType(faces_->library);
}

// Overwrites the caller's text in either case, leaving it empty on success.
bool GlyphRenderer::Ready(std::string &error) const {
    error = faces_->error;
    return error.empty();
}

// Although const, this changes the size and glyph slot of a shared face for the OCR sources, so
// two threads must not draw with one renderer at once.
Coverage GlyphRenderer::Render(Source source, char c, int32_t dpi) const {
    // A square of 0.4 inch holds every glyph with room to turn it.
    Coverage out = Blank(int32_t(std::lround(0.4 * dpi)));
    // At 1200 dpi the side is 480 pixels, which puts the origin at column 120 and the baseline at
    // row 360.
    const double size = out.width;
    switch (source) {
    case Source::E13B:
    case Source::CMC7: {
        const auto font = source == Source::E13B ? qxmicr::MicrFont::E13B : qxmicr::MicrFont::CMC7;
        // DrawCodeline works on grey paper, so the buffer starts white; the loop below turns it
        // round, 255 becoming no ink and 0 full ink.
        std::vector<uint8_t> grey(out.ink.size(), 255);
        const char text[2] = {c, 0};
        if (qxmicr::DrawCodeline(grey.data(), out.width, out.height, out.width, dpi, int32_t(size / 4),
                                 int32_t(size * 3 / 4), text, font, 0) != 1)
            return {};
        for (size_t i = 0; i < grey.size(); ++i) out.ink[i] = float(255 - grey[i]) / 255.0f;
        break;
    }
    case Source::OcrA:
    case Source::OcrB: {
        FT_Face face = source == Source::OcrA ? faces_->ocrA : faces_->ocrB;
        const double points = Points(source);
        // FreeType takes the size in 64ths of a point, so 12 points are passed as 768; the width
        // of 0 means the same as the height.
        if (!face || points == 0 ||
            FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(points * 64)), FT_UInt(dpi), FT_UInt(dpi)) != 0)
            return {};
        // Index 0 is the face's missing-glyph shape. Without this test FT_Load_Char would succeed
        // and that shape would pass for the character. The cast to uint8_t keeps a negative char
        // from becoming a huge code.
        if (FT_Get_Char_Index(face, FT_ULong(uint8_t(c))) == 0) return {};
        // Hinting would move the outlines onto the pixel grid and change stroke widths.
        if (FT_Load_Char(face, FT_ULong(uint8_t(c)), FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) return {};
        const FT_Bitmap &bm = face->glyph->bitmap;
        // The copy below reads one byte per pixel, which holds only for the grey mode.
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return {};
        const int32_t left = int32_t(size / 4) + face->glyph->bitmap_left;
        // bitmap_top counts upwards from the baseline while rows count downwards, hence the minus:
        // with the baseline at row 360, a top of 130 starts the glyph at row 230.
        const int32_t top = int32_t(size * 3 / 4) - face->glyph->bitmap_top;
        for (uint32_t y = 0; y < bm.rows; ++y)
            for (uint32_t x = 0; x < bm.width; ++x) {
                const int32_t ox = left + int32_t(x), oy = top + int32_t(y);
                if (ox < 0 || oy < 0 || ox >= out.width || oy >= out.height) continue;
                const uint8_t v = bm.buffer[size_t(y) * size_t(std::abs(bm.pitch)) + x];
                out.ink[size_t(oy) * size_t(out.width) + size_t(ox)] = float(v) / float(bm.num_grays - 1);
            }
        break;
    }
    case Source::MicroHoles: {
        const HolePattern *p = nullptr;
        for (const HolePattern &h : kHolePatterns)
            if (h.c == c) p = &h;
        if (!p) return {};
        // The margin centres the hole in its cell: at 1200 dpi a cell is 24 pixels, the hole 12
        // and the margin 6 on each side.
        const double cell = kHoleCellInch * dpi, hole = kHoleInch * dpi, margin = (cell - hole) / 2;
        for (int32_t r = 0; r < p->h; ++r)
            for (int32_t k = 0; k < p->w; ++k)
                if (p->cells[r * p->w + k] == '1') {
                    // Seven rows standing on the baseline, as the other sources do.
                    const double x = size / 4 + k * cell + margin, y = size * 3 / 4 + (r - 7) * cell + margin;
                    AddRect(out, x, y, x + hole, y + hole);
                }
        break;
    }
    }
    // A character that draws nothing, such as a space, has no centre and is reported like one the
    // source lacks.
    if (!Centre(out)) return {};
    return out;
}

}  // namespace fontbuilder
