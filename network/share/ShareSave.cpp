// SalvataggioImmagini of the sharing client: a run's images as files.
#include <cstdio>
#include <cstring>

#include "Bitonal.h"
#include "Dib.h"
#include "DrvRunSave.h"
#include "NetFiles.h"
#include "QxWin.h"
#include "ShareClient.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"

namespace qxshare {

namespace {

// Turns up to four images of one document into files and reports their names. SalvataggioImmagini
// picks a writer from the format code, builds a name for each image and hands it to SaveReplacing,
// which has Write fill a temporary file. The first error stops further saves, but the loop runs on
// so that the remaining name buffers are emptied. The images stay with the caller.
constexpr int32_t kNameTooLong = -49;
// The host's file-name buffers.
constexpr size_t kNameSize = 260;

enum class Writer { None, Jpeg, Bmp, Tiff, Png };

Writer WriterOf(int16_t format) {
    switch (format) {
    case 10: return Writer::Jpeg;
    case 11: return Writer::Bmp;
    case 3: case 8: case 25: case 27: case 28: case 29: return Writer::Tiff;
    case 75: return Writer::Png;
    default: return Writer::None;
    }
}

const char *Extension(Writer w) {
    switch (w) {
    case Writer::Jpeg: return "JPG";
    case Writer::Bmp: return "BMP";
    case Writer::Tiff: return "TIF";
    case Writer::Png: return "PNG";
    default: return "";
    }
}

int32_t FailureOf(Writer w) {
    switch (w) {
    case Writer::Jpeg: return kTaskJpegFailed;
    case Writer::Bmp: return kTaskDibNotWritten;
    case Writer::Tiff: return kTaskTiffFailed;
    default: return kTaskPngFailed;
    }
}


int32_t Write(Writer w, HANDLE image, const char *name, int16_t format, int32_t quality, int32_t saveMode,
              int32_t pageNumber) {
    SaveImageRecord r =
        DrvSaveRecord<SaveImageRecord>(DrvSaveValues{format, quality, saveMode, pageNumber}, image, name, "");
    // Tries a writer from the outside library first. A reply of 1 stands for an entry that was not
    // found, and the built-in writer then takes over; an entry that was found but failed gives the
    // writer's error code with no second try.
    auto outside = [&](const char *entry) -> int32_t {
        auto fn = reinterpret_cast<DrvOutsideSaveFn>(QxLibraryEntry(QxLib::DvkImage, entry));
        if (fn == nullptr)
            return 1;
        DrvOutsideSaveRecord o{quality, image, {}, format, saveMode, pageNumber};
        std::snprintf(o.filename, sizeof o.filename, "%s", name);
        return fn(&o) == 0 ? 0 : FailureOf(w);
    };
    int32_t rc;
    switch (w) {
    case Writer::Jpeg:
        if ((rc = outside("WmSaveJPEG")) == 1)
            rc = WmSaveJPEG(&r) == 0 ? 0 : kTaskJpegFailed;
        return rc;
    case Writer::Bmp:
        // SaveDIBimage reports success as 1, while the other writers here report it as 0.
        return SaveDIBimage(image, name) == 1 ? 0 : kTaskDibNotWritten;
    case Writer::Tiff:
        if ((rc = outside("WmSaveTIFF")) == 1)
            rc = WmSaveTIFF(&r) == 0 ? 0 : kTaskTiffFailed;
        return rc;
    case Writer::Png:
        return WmSavePNG(&r) == 0 ? 0 : kTaskPngFailed;
    default:
        return 0;
    }
}

// A run replaces the files it names (the file counter starts again with
// every run), through a new file and a rename: a link at the name is
// replaced, never followed.
int32_t SaveReplacing(Writer w, HANDLE image, const char *name, int16_t format, int32_t quality, int32_t saveMode,
                      int32_t pageNumber) {
    // Only a TIFF in save modes 1 to 3 asks for extension; a BMP in mode 2 or a TIFF in mode 0
    // does not.
    const bool extend = w == Writer::Tiff && saveMode >= 1 && saveMode <= 3;
    const int32_t rc = qxnet::ReplaceFile(name, extend, FailureOf(w), [&](int, const char *temp) {
        return Write(w, image, temp, format, quality, saveMode, pageNumber);
    });
    TraceText("SalvataggioImmagini - %s - reply %d", name, rc);
    return rc;
}

void Empty(char *name) {
    if (name != nullptr)
        name[0] = '\0';
}

} // namespace

int32_t SalvataggioImmagini(int16_t ScanMode, int16_t SaveImage, char Side, int16_t FileFormat, const char *BaseName,
                            int32_t Quality, int32_t SaveMode, int32_t PageNumber, uint16_t counter, HANDLE front,
                            HANDLE rear, HANDLE front2, HANDLE rear2, char *nameFront, char *nameRear,
                            char *nameFront2, char *nameRear2) {
    // Other values return before the name buffers are touched, so the caller's old contents stay
    // in them.
    if (SaveImage != 4 && SaveImage != 6)
        return 0;
    const Writer w = WriterOf(FileFormat);
    const bool bitonalTiff = FileFormat == 25 || FileFormat == 27 || FileFormat == 28 || FileFormat == 29;
    const bool greyMode = ScanMode >= 2 && ScanMode <= 5;
    const bool frontSide = Side == 'F' || Side == 'X', rearSide = Side == 'B' || Side == 'X';
    struct Item {
        HANDLE image;
        bool asked;
        const char *tag;
        char *out;
        bool second;
    } items[4] = {{front, frontSide, "FF", nameFront, false},
                  {rear, rearSide, "BB", nameRear, false},
                  {front2, frontSide, "FN", nameFront2, true},
                  {rear2, rearSide, "BN", nameRear2, true}};
    int32_t error = 0;
    for (Item &it : items) {
        // No PNG writer for the second images.
        const bool writable = w != Writer::None && !(it.second && w == Writer::Png);
        // A side not asked for, a null image or an unknown format is skipped without raising an
        // error of its own.
        if (error != 0 || !it.asked || it.image == nullptr || !writable) {
            Empty(it.out);
            continue;
        }
        // Names keep '/': a name with backslashes names no file here.
        char name[kNameSize];
        // Base "doc", counter 7 and the front image as BMP give doc0007FF.BMP; four digits are the
        // minimum, so 12345 prints in full.
        const int n = std::snprintf(name, sizeof name, "%s%04u%s.%s", BaseName != nullptr ? BaseName : "",
                                    static_cast<unsigned>(counter), it.tag, Extension(w));
        // snprintf returns the length the whole name needs, so 260 or more means it was cut; 259
        // characters still fit with the NUL.
        if (BaseName == nullptr || BaseName[0] == '\0' || n < 0 || n >= static_cast<int>(sizeof name)) {
            error = kNameTooLong;
            Empty(it.out);
            continue;
        }
        HANDLE image = it.image;
        HANDLE bw = nullptr;
        // A failed conversion is no error: the grey image goes to the same writer. Formats 3 and 8
        // also make TIFF but are not converted.
        if (!it.second && w == Writer::Tiff && bitonalTiff && greyMode && DvkConvertToBW(it.image, &bw, 450, 0) == 0 &&
            bw != nullptr)
            image = bw;
        error = SaveReplacing(w, image, name, FileFormat, Quality, SaveMode, PageNumber);
        if (bw != nullptr)
            GlobalFree(bw);
        // The output buffer must hold 260 bytes; it gets the name even when the save failed.
        if (it.out != nullptr)
            std::snprintf(it.out, kNameSize, "%s", name);
    }
    return error;
}

} // namespace qxshare
