/*
 * Names and saves a document's images and composes the titles and text lines for its windows.
 * SaveDocumentImages checks the format, builds a path for each side and passes the image to the
 * port's saver for that format. ResultTitle and CodelineLines only build text from their
 * arguments.
 */
#include "DemoResults.h"

#include "QxPort.h"

#include <cstdio>
#include <cstring>

namespace qxw31 {

namespace {

// nullptr marks a format without files; both the path and the saving code test for it.
const char *Extension(uint16_t fileFormat) {
    switch (fileFormat) {
    case 10: return "jpg";
    case 11: return "bmp";
    case 3:
    case 25:
    case 27:
    case 28:
    case 29: return "tif";
    case 75: return "png";
    default: return nullptr;
    }
}

// The default case hands its format code on to the TIFF saver, so the caller must have checked the
// code with Extension first.
void SaveOne(DemoContext &c, HANDLE image, const std::string &path, uint16_t fileFormat) {
    const DemoSettings &s = c.st.settings;
    switch (fileFormat) {
    case 10: c.port.QXSaveJPEG(nullptr, image, s.JpegQuality, path.c_str()); break;
    case 11: c.port.QXSaveDIB(nullptr, image, path.c_str()); break;
    case 75: c.port.QXSavePNG(nullptr, image, s.PngQuality, 0, 1, path.c_str()); break;
    default: c.port.QXSaveTIFF(nullptr, image, path.c_str(), fileFormat, 0, 1); break;
    }
}

}  // namespace

// The folder must end with a separator, as "Images/" is appended directly. Number 12 as a JPEG
// front gives "Images/Image_0012FF.jpg"; 12345 keeps all five digits.
std::string DocumentImagePath(const std::string &programFolder, uint16_t number, uint16_t fileFormat, bool front) {
    const char *ext = Extension(fileFormat);
    if (!ext)
        return std::string();
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d%s.%s", "Image_", number, front ? "FF" : "BB", ext);
    return programFolder + "Images/" + name;
}

void SaveDocumentImages(DemoContext &c, uint16_t number, uint16_t fileFormat, HANDLE front, HANDLE rear) {
    if (!Extension(fileFormat))
        return;
    if (front)
        SaveOne(c, front, DocumentImagePath(c.st.writeFolder(), number, fileFormat, true), fileFormat);
    if (rear)
        SaveOne(c, rear, DocumentImagePath(c.st.writeFolder(), number, fileFormat, false), fileFormat);
}

// Pass 2, Front, document 12 gives "2 - Front 12"; pass 0 leaves the leading blank. Codeline
// returns early, without number or warnings.
std::string ResultTitle(uint16_t pass, ResultSide side, int32_t document, bool inkDetectorUnit, int inkResult,
                        int32_t reply) {
    std::string t;
    if (pass != 0)
        t += std::to_string(pass) + " -";
    switch (side) {
    case ResultSide::Back: t += " Back " + std::to_string(document); break;
    case ResultSide::Front: t += " Front " + std::to_string(document); break;
    case ResultSide::FrontUv: t += " Front Ultra Violet " + std::to_string(document); break;
    case ResultSide::Merged: t += " Front Gray and Ultra Violet Merged"; break;
    case ResultSide::Codeline: return t + " Codeline";
    }
    if (side == ResultSide::Front && inkDetectorUnit)
        t += inkResult != 0 ? " - Security ink detected" : " - Error - Security ink NOT detected";
    if (reply == 7)
        t += " -*- Warning Double Leafing";
    else if (reply == 35 && (side == ResultSide::FrontUv || side == ResultSide::Merged))
        t += " -*- Sorter 1 full";
    return t;
}

std::vector<std::string> CodelineLines(const char *first, const char *second, const char *third, const char *list) {
    std::vector<std::string> lines;
    // Counted from the start, so a single text of 1534 characters just fits: 1 + 1534 + 1 = 1536.
    size_t used = 1;  // the empty string that ends the block
    auto add = [&](const char *text, size_t limit) {
        if (!text || !text[0] || lines.size() >= kMaxTextLines)
            return false;
        const size_t length = strnlen(text, limit);
        if (used + length + 1 > kCodelineBlockBytes)
            return false;
        lines.emplace_back(text, length);
        used += length + 1;
        return true;
    };
    // These results are ignored: a text left out does not keep the next from being tried, whereas
    // the list stops at its first refusal.
    add(third, kCodelineBlockBytes);
    add(first, kCodelineBlockBytes);
    add(second, kCodelineBlockBytes);
    // The list's strings end with an empty one.
    for (const char *p = list; p && *p && lines.size() < kMaxTextLines; p += std::strlen(p) + 1)
        if (!add(p, kCodelineBlockBytes))
            break;
    return lines;
}

}  // namespace qxw31
