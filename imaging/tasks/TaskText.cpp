// Endorsement text drawn into an image (WmDigitalPrint), on FreeType with
// faces resolved by fontconfig.
//
// Sizes follow the screen the text was laid out for: the em is
// points x 96 / 72 pixels whatever the image's resolution, and (x, y) is the
// top-left of the text cell (top of the ascent), y from the picture's top
// row.  Bytes are Windows-1252.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include "Dib.h"
#include "services/QxTrace.h"
#include "Tasks.h"

using namespace qx::img;

namespace {

constexpr int kScreenDpi = 96;
// Beyond this the text could not fit any image the units make.
constexpr int kMaxPoints = 1000;

// 0x80..0x9F of Windows-1252; the other bytes are their own code points.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

uint32_t FromCp1252(uint8_t b) { return b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b; }

// A configuration of our own, so that a host using fontconfig itself (the
// Qt programs) keeps its own untouched, also when this one goes at unload.
struct FontConfig {
    std::mutex lock;
    FcConfig *config = nullptr;
    ~FontConfig() {
        if (config)
            FcConfigDestroy(config);
    }
} g_fc;

struct FaceFile {
    std::string path;
    int index = 0;
    bool needsBold = false;    // the face found is lighter than asked
    bool needsSlant = false;   // the face found is upright
};

// The installed face nearest to the name, weight and slant; fontconfig's
// aliases give the metric twins of the common office faces.
bool FindFace(const char *name, bool bold, bool italic, FaceFile &out) {
    std::lock_guard<std::mutex> lock(g_fc.lock);
    if (!g_fc.config && !(g_fc.config = FcInitLoadConfigAndFonts()))
        return false;
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return false;
    if (name && *name)
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(g_fc.config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern *match = FcFontMatch(g_fc.config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcChar8 *file = nullptr, *style = nullptr;
    const bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (ok) {
        out.path = reinterpret_cast<const char *>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &out.index);
        // The match carries the weight and slant asked for, not the face's:
        // the face's own style name tells, and fontconfig's synthetic rules
        // flag a face to embolden or to slant.
        std::string styleName;
        if (FcPatternGetString(match, FC_STYLE, 0, &style) == FcResultMatch)
            styleName = reinterpret_cast<const char *>(style);
        auto has = [&styleName](std::initializer_list<const char *> words) {
            for (const char *w : words)
                if (styleName.find(w) != std::string::npos)
                    return true;
            return false;
        };
        FcBool embolden = FcFalse;
        FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
        FcMatrix *matrix = nullptr;
        const bool sheared = FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix->xy != 0;
        out.needsBold = bold && (embolden || !has({"Bold", "Black", "Heavy", "Demi", "Semi"}));
        out.needsSlant = italic && (sheared || !has({"Italic", "Oblique", "Slanted"}));
    }
    FcPatternDestroy(match);
    return ok;
}

struct FreeTypeLib {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~FreeTypeLib() {
        if (face)
            FT_Done_Face(face);
        if (lib)
            FT_Done_FreeType(lib);
    }
};

// Writes coverage a (0..255) of grey c into pixel (x, picture row py).
class Canvas {
public:
    Canvas(const DibView &v, const RGBQUAD *palette, uint8_t c) : v_(v), palette_(palette), c_(c) {}
    bool mono() const { return v_.bitsPerPixel == 1; }
    void Cover(int32_t x, int32_t py, uint8_t a) {
        if (a == 0 || x < 0 || py < 0 || x >= v_.width || py >= v_.height)
            return;
        uint8_t *row = v_.row(v_.height - 1 - py);
        switch (v_.bitsPerPixel) {
        case 1: {
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            if (c_ >= 128)
                row[x >> 3] |= bit;
            else
                row[x >> 3] &= uint8_t(~bit);
            break;
        }
        case 4: {
            // Blended on the palette's grey, then cut to 16 levels the way
            // display pixels are written back into 4-bit images.
            uint8_t &b = row[x >> 1];
            const int level = (x & 1) ? b & 0x0F : b >> 4;
            const RGBQUAD &q = palette_[level];
            const uint8_t old = uint8_t((q.rgbBlue + q.rgbGreen + q.rgbRed) / 3);
            const uint8_t out = uint8_t(Blend(old, a) >> 4);
            b = (x & 1) ? uint8_t((b & 0xF0) | out) : uint8_t((b & 0x0F) | (out << 4));
            break;
        }
        case 8: row[x] = Blend(row[x], a); break;
        case 24:
            for (int k = 0; k < 3; ++k)
                row[3 * x + k] = Blend(row[3 * x + k], a);
            break;
        default: break;
        }
    }

private:
    uint8_t Blend(uint8_t old, uint8_t a) const { return uint8_t((c_ * a + old * (255 - a) + 127) / 255); }
    DibView v_;
    const RGBQUAD *palette_;
    uint8_t c_;
};

void DrawBitmap(Canvas &canvas, const FT_Bitmap &bm, int32_t left, int32_t top) {
    for (unsigned ry = 0; ry < bm.rows; ++ry) {
        const uint8_t *src = bm.buffer + ptrdiff_t(ry) * bm.pitch;
        for (unsigned rx = 0; rx < bm.width; ++rx) {
            const uint8_t a = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[rx >> 3] >> (7 - (rx & 7))) & 1) * 255
                                                                   : src[rx];
            canvas.Cover(left + int32_t(rx), top + int32_t(ry), a);
        }
    }
}

int32_t FontUnitsToPixels(FT_Face face, int32_t units, int em) {
    return int32_t(std::lround(double(units) * em / face->units_per_EM));
}

}  // namespace

int32_t WmDigitalPrint(DigitalPrintRecord *r) {
    if (!r)
        return kReplyNoMemory;
    const DibView v = DibViewOf(r->hImage);
    if (!v || (v.bitsPerPixel != 1 && v.bitsPerPixel != 4 && v.bitsPerPixel != 8 && v.bitsPerPixel != 24))
        return kReplyNoMemory;
    TraceText("WmDigitalPrint() - Font = %.65s, Size = %d, x = %d, y = %d", r->face, r->points, r->x, r->y);
    if (r->points <= 0 || r->points > kMaxPoints)
        return kTaskFontFailed;
    char face[kDigitalFaceBytes] = {};
    std::memcpy(face, r->face, kDigitalFaceBytes - 1);
    FaceFile file;
    if (!FindFace(face, r->bold == 1, r->italic != 0, file))
        return kTaskFontFailed;
    FreeTypeLib ft;
    if (FT_Init_FreeType(&ft.lib) != 0)
        return kReplyNoMemory;
    if (FT_New_Face(ft.lib, file.path.c_str(), file.index, &ft.face) != 0 || !FT_IS_SCALABLE(ft.face))
        return kTaskFontFailed;
    const int em = std::max(1, r->points * kScreenDpi / 72);
    if (FT_Set_Pixel_Sizes(ft.face, 0, FT_UInt(em)) != 0)
        return kTaskFontFailed;

    // The cell's ascent is the one the face gives for screen layout.
    const TT_OS2 *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_OS2));
    const int32_t ascent = os2 && os2->usWinAscent ? FontUnitsToPixels(ft.face, os2->usWinAscent, em)
                                                   : int32_t(ft.face->size->metrics.ascender >> 6);
    const int32_t baseline = r->y + ascent;

    const RGBQUAD *palette = reinterpret_cast<const RGBQUAD *>(static_cast<const uint8_t *>(r->hImage) + 40);
    Canvas canvas(v, palette, uint8_t(r->colour & 0xFF));
    const FT_Int32 loadFlags = canvas.mono() ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
    const FT_Render_Mode mode = canvas.mono() ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
    const int length = std::min<int>(r->length, kDigitalTextBytes);
    int32_t pen = r->x;
    for (int i = 0; i < length; ++i) {
        if (FT_Load_Char(ft.face, FromCp1252(uint8_t(r->text[i])), loadFlags) != 0)
            continue;
        FT_GlyphSlot slot = ft.face->glyph;
        if (file.needsSlant)
            FT_GlyphSlot_Oblique(slot);
        if (file.needsBold)
            FT_GlyphSlot_Embolden(slot);
        if (FT_Render_Glyph(slot, mode) != 0)
            continue;
        DrawBitmap(canvas, slot->bitmap, pen + slot->bitmap_left, baseline - slot->bitmap_top);
        pen += int32_t((slot->advance.x + 32) >> 6);
    }
    if (r->underline && pen > r->x) {
        const int32_t below = std::max<int32_t>(1, -FontUnitsToPixels(ft.face, ft.face->underline_position, em));
        const int32_t thick = std::max<int32_t>(1, FontUnitsToPixels(ft.face, ft.face->underline_thickness, em));
        for (int32_t t = 0; t < thick; ++t)
            for (int32_t x = r->x; x < pen; ++x)
                canvas.Cover(x, baseline + below + t - thick / 2, 255);
    }
    return 0;
}

void WmDigitalPrintSides(DigitalPrintRecord &r, const std::string &text, char side, HANDLE front, HANDLE rear,
                         const char *caller, long number) {
    const size_t n = std::min(text.size(), sizeof r.text);
    std::memcpy(r.text, text.data(), n);
    r.length = static_cast<uint16_t>(n);
    for (const auto &[image, letters] : {std::pair<HANDLE, const char *>{front, "XF"}, {rear, "XB"}}) {
        if (image == nullptr || std::strchr(letters, side) == nullptr)
            continue;
        r.hImage = image;
        const int32_t rc = WmDigitalPrint(&r);
        TraceText("%s() - Side = %c, Number = %ld, rc = %d", caller, letters[1], number, rc);
    }
}
