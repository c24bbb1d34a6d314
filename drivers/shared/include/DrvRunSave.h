// The file format a run saves its images in: which of the host's save
// arguments each format takes, and the record the image writers read.
// Every model's run start checks the same table; only the replies differ.
#pragma once

#include <cstdint>
#include <cstdio>

#include "DrvShared.h"
#include "QxWin.h"

enum class DrvSaveFormatCheck { Accepted, BadQuality, UnknownFormat };

// Takes into the run's parameters what the format uses and leaves the rest
// as they were: a JPEG's quality is 2..255, a PNG's compression 0..9, the
// TIFF kinds take the save mode and page, and a BMP takes nothing.
template <class Params>
DrvSaveFormatCheck DrvTakeSaveFormat(Params &p, int16_t FileFormat, int32_t Quality, int32_t SaveMode,
                                     int32_t PageNumber) {
    switch (FileFormat) {
    case 10:
        if (Quality < 2 || Quality > 255)
            return DrvSaveFormatCheck::BadQuality;
        p.Quality = Quality;
        break;
    case 75:
        if (Quality < 0 || Quality > 9)
            return DrvSaveFormatCheck::BadQuality;
        p.Quality = Quality;
        break;
    case 8:
        p.Quality = Quality;
        p.SaveMode = SaveMode;
        p.PageNumber = PageNumber;
        break;
    case 3: case 25: case 27: case 28: case 29:
        p.SaveMode = SaveMode;
        p.PageNumber = PageNumber;
        break;
    case 11:
        break;
    default:
        return DrvSaveFormatCheck::UnknownFormat;
    }
    p.FileFormat = FileFormat;
    return DrvSaveFormatCheck::Accepted;
}

// The outside image library's save entries take their own record.
struct DrvOutsideSaveRecord {
    int32_t quality;
    HANDLE image;
    char filename[1024];
    int32_t type, saveMode, pageNumber;
};
using DrvOutsideSaveFn = int32_t (*)(DrvOutsideSaveRecord *record);

// What a run's file is saved with, whatever the model calls its fields.
struct DrvSaveValues {
    int16_t fileFormat;
    int32_t quality, saveMode, pageNumber;
};

// The image writers' record for one file, signed with the unit's serial
// number ("" for a unit that does not sign).
template <class Record, class Image>
Record DrvSaveRecord(const DrvSaveValues &v, Image image, const char *name, const char *serial) {
    Record r{};
    r.quality = v.quality;
    r.hImage = image;
    std::snprintf(r.filename, sizeof r.filename, "%s", name);
    r.Type = v.fileFormat;
    r.SaveMode = v.saveMode;
    r.PageNumber = v.pageNumber;
    std::snprintf(r.signatureInfo, sizeof r.signatureInfo, "%s", serial);
    return r;
}

// The same from run parameters that spell the fields as the host's save
// arguments.
template <class Record, class Params, class Image>
Record DrvRunSaveRecord(const Params &p, Image image, const char *name, const char *serial) {
    return DrvSaveRecord<Record>(DrvSaveValues{p.FileFormat, p.Quality, p.SaveMode, p.PageNumber}, image, name,
                                 serial);
}

// The files an automatic run saves: SaveImage 4..7 (-67), and for 4 and 6
// the image writer bound (else `noWriter`), a base name and a prefix that
// fits (-49), a known format (-51) with its quality in range (-50).
template <class Params>
int32_t DrvTakeRunFiles(Params &p, int16_t SaveImage, bool writerBound, int32_t noWriter, const char *DirectoryFile,
                        const char *BaseFilename, int16_t FileFormat, int32_t Quality, int32_t SaveMode,
                        int32_t PageNumber) {
    if (SaveImage < 4 || SaveImage > 7)
        return -67;
    p.SaveImage = SaveImage;
    p.Quality = 0;
    if (SaveImage != 4 && SaveImage != 6)
        return 0;
    if (!writerBound)
        return noWriter;
    if (BaseFilename == nullptr || BaseFilename[0] == '\0')
        return -49;
    if (DrvBuildPathPrefix(DirectoryFile, BaseFilename, p.PathPrefix, sizeof p.PathPrefix) == 0)
        return -49;
    switch (DrvTakeSaveFormat(p, FileFormat, Quality, SaveMode, PageNumber)) {
    case DrvSaveFormatCheck::BadQuality: return -50;
    case DrvSaveFormatCheck::UnknownFormat: return -51;
    case DrvSaveFormatCheck::Accepted: break;
    }
    return 0;
}

// How the host waits for a run's documents ('G' or 'W', else -40) and
// whether the unit beeps (0 or 1, else -45).
template <class Params>
int32_t DrvTakeRunWait(Params &p, int16_t WaitTimeout, int16_t Beep) {
    if (WaitTimeout != 'G' && WaitTimeout != 'W')
        return -40;
    if (Beep != 0 && Beep != 1)
        return -45;
    p.WaitTimeout = WaitTimeout;
    p.Beep = Beep;
    return 0;
}
