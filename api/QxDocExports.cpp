// Single-document exports: feed one document, read its codeline, images
// and badge, reset the unit, free what was handed out.  Each model's
// driver gets the arguments in its own order, after the rewrites its unit
// needs.
#include "QxDocExports.h"

#include <cstring>

#include "QxApi.h"
#include "services/QxApiState.h"
#include "QxConnect.h"
#include "services/QxDriverTable.h"
#include "QxFrame.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

constexpr char kSyncMode = 'S';
// The NetPod client's longest codeline (255 characters) and its end.
constexpr size_t kNetCodelineRoom = 256;
constexpr int32_t kUnhandledFormat = -1000;

std::atomic<int32_t> g_emptyPrintString{0};
std::atomic<int32_t> g_qx170OlOpened{0};
std::atomic<int32_t> g_ignoreDoubleLeafing{0};

struct SectionState {
    const char *section;
    std::atomic<int32_t> bitonalPending{1};
    std::atomic<int32_t> doubleLeafing{1};
};
SectionState g_sections[] = {{"QX31"}, {"QX120"}, {"QX170"}, {"QX640"}, {"QX900"}};

SectionState *Section(const char *name) {
    for (SectionState &s : g_sections)
        if (name != nullptr && strcmp(s.section, name) == 0)
            return &s;
    return nullptr;
}

char DefaultedType(char type) { return type == 0 ? '0' : type; }

int32_t Mapped(uint16_t model, int32_t reply) { return QxTranslateForModel(model, reply); }

QxAnswer DocHandle(QxFrameCall &c, HWND hWnd, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                   int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                   int32_t *NrDoc, int16_t ScanDocType, void *Reserved2) {
    if (g_emptyPrintString.load() != 0 && g_qx170OlOpened.load() == 0)
        Validate = 0;
    QxWriteCallRecord(c, [&](ConnectionRecord &r) {
        r.ScanMode = ScanMode;
        r.CodeLine = CodeLine;
    });
    if (c.unit == nullptr)
        return QxUnhandled();

    // Micro-hole codelines: the same read with 300-dpi images.
    if (CodeLine == 6 || CodeLine == 7 || CodeLine == 77) {
        CodeLine = CodeLine == 6 ? 1 : CodeLine == 7 ? 16 : 0;
        if (c.unit->Has(kModelMicroHoleScanModes)) {
            if (ScanMode == 2 || ScanMode == 3)
                ScanMode = 20;
            else if (ScanMode == 4 || ScanMode == 5)
                ScanMode = 21;
            else if (ScanMode == 10 || ScanMode == 11)
                ScanMode = 22;
        }
    }
    // Refusals come before any setting reaches the unit.
    if (c.unit->docRefusals.RefusesStamp(Stamp))
        return QxFinalReply(-39);
    if (c.unit->docRefusals.RefusesSorter(Sorter))
        return QxFinalReply(-47);
    const QxUnitSection start = QxSectionOf(c.model, c.record->NetModel);
    QxDocumentStartSettings(start, c.hConnect, &CodeLine);

    int32_t reply;
    switch (c.model) {
    case 31:
        reply = Mapped(31, QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::DocHandle, hWnd, Stamp, Validate, CodeLine,
                                                       Side, ScanMode, Feeder, Sorter, WaitTimeout, Beep, ScanDocType,
                                                       static_cast<int32_t *>(Reserved2), 0));
        QxWriteCallRecord(c, [&](ConnectionRecord &r) { r.LastDocReply = reply; });
        return QxFinalReply(reply);
    case 120:
        return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::DocHandle, hWnd, QxSingleStamp(Stamp),
                                                          Validate, CodeLine, Side, ScanMode, Feeder,
                                                          QxSinglePocket(Sorter), WaitTimeout, Beep, NrDoc, 0,
                                                          Reserved2, 0));
    case 121:
        return QxDriverReply(QxCallEmbedded(121, &QxEmbeddedDriverOps::Qx120DocHandle, hWnd, kSyncMode,
                                            QxSingleStamp(Stamp), Validate, CodeLine, Side, ScanMode, Feeder,
                                            QxSinglePocket(Sorter), WaitTimeout, Beep, NrDoc, 0, 0));
    case 130:
        if (!c.isNetworkSlot)
            return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpDocHandle, hWnd, QxSingleStamp(Stamp),
                                                              Validate, CodeLine, Side, ScanMode, Feeder,
                                                              QxSinglePocket(Sorter), WaitTimeout, Beep, NrDoc, 0, 0));
        return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::EthDocHandle, c.netIndex, hWnd,
                                                          QxSingleStamp(Stamp), Validate, CodeLine, Side, ScanMode,
                                                          Feeder, QxSinglePocket(Sorter), WaitTimeout, Beep, 0, 0));
    case 170: {
        const bool asQx120 = QxQx170AsQx120().load() != 0;
        if (asQx120) {
            int16_t stamp = 0;
            char model[32];
            ReadIniQx170AsQx120(&stamp, model, sizeof model);
            Stamp = stamp;
        }
        reply = Mapped(170, QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::DocHandle, hWnd, QxSingleStamp(Stamp),
                                                         Validate, CodeLine, Side, ScanMode, Feeder,
                                                         QxSinglePocket(Sorter), WaitTimeout, Beep, ScanDocType, 0));
        return QxFinalReply(asQx120 && reply == 35 ? 0 : reply);
    }
    case 171: {
        const QxSharingOps *ops = QxDriver<QxSharingOps>();
        if (ops == nullptr || ops->DocHandle == nullptr)
            return QxDriverReply(-1000);
        return QxDriverReply(ops->DocHandle(QxSharingConnection(), Stamp, Validate, CodeLine, Side, ScanMode, Feeder,
                                            Sorter, WaitTimeout, Beep, ScanDocType));
    }
    case 221:
        return QxDriverReply(QxCallEmbedded(221, &QxEmbeddedDriverOps::Qx220DocHandle, hWnd, kSyncMode, Stamp,
                                            Validate, CodeLine, Side, QxLegacyScanMode(ScanMode), Sorter, WaitTimeout,
                                            Beep, Feeder));
    case 600:
        return QxDriverReply(QxCallEmbedded(600, &QxEmbeddedDriverOps::Qx600DocHandle, hWnd, kSyncMode,
                                            QxFrontStamp(Stamp), QxRearStamp(Stamp, 1), Validate, Feeder, CodeLine, Side,
                                            QxLegacyScanMode(ScanMode), Sorter, WaitTimeout, Beep, 0, 0));
    case 602:
        reply = Mapped(602, QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::DocHandle, hWnd, kSyncMode,
                                                         QxFrontStamp(Stamp), QxRearStamp(Stamp, 2), Validate, Feeder,
                                                         CodeLine, Side, ScanMode, Sorter, WaitTimeout, Beep,
                                                         ScanDocType, 0));
        return QxFinalReply(reply == 7 && g_ignoreDoubleLeafing.load() != 0 ? 0 : reply);
    case 901:
        return QxFinalReply(0);
    case 999:
        return QxFinalReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::DocHandle, c.netIndex, hWnd,
                                                          QxSingleStamp(Stamp), Validate, CodeLine, Side, ScanMode,
                                                          Feeder, Sorter, WaitTimeout, Beep, ScanDocType, 0));
    default:
        return QxUnhandled();
    }
}

QxAnswer ReadCodeline(QxFrameCall &c, HWND hWnd, char *Codeline, int16_t *Length, char *BarCode,
                      int16_t *LengthBarCode, char *Optical, int16_t *LengthOptical) {
    switch (c.model) {
    case 31: {
        int32_t stored;
        if (QxQx31DocumentFailed(c, &stored))
            return QxFinalReply(stored);
        return QxDriverReply(QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::ReadCodeline, hWnd, Codeline, Length));
    }
    case 120:
        return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::ReadCodeline, hWnd, kSyncMode, Codeline,
                                                          Length, Optical, LengthOptical));
    case 121:
        // Qx120_rs has no bar code: its entry gets the optical pair there.
        return QxDriverReply(QxCallEmbedded(121, &QxEmbeddedDriverOps::ReadCodeline, hWnd, kSyncMode, Codeline,
                                            Length, Optical, LengthOptical, nullptr, nullptr));
    case 130:
        return QxDriverReply(c.isNetworkSlot ? QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::EthReadCodeline,
                                                                            c.netIndex, hWnd, Codeline, Length,
                                                                            Optical, LengthOptical)
                                             : QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpReadCodeline, hWnd,
                                                                            Codeline, Length, Optical, LengthOptical));
    case 170:
        return QxDriverReply(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::ReadCodeline, hWnd, Codeline, Length));
    case 171: {
        const QxSharingOps *ops = QxDriver<QxSharingOps>();
        if (ops == nullptr || ops->ReadCodeline == nullptr)
            return QxDriverReply(-1000);
        return QxDriverReply(ops->ReadCodeline(QxSharingConnection(), Codeline, Length));
    }
    case 221:
    case 600:
        return QxDriverReply(QxCallEmbedded(static_cast<int16_t>(c.model), &QxEmbeddedDriverOps::ReadCodeline, hWnd,
                                            kSyncMode, Codeline, Length, BarCode, LengthBarCode, Optical,
                                            LengthOptical));
    case 602:
        return QxDriverReply(QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::ReadCodeline, hWnd, kSyncMode, Codeline,
                                                          Length, BarCode, LengthBarCode, Optical, LengthOptical));
    case 901:
        return QxFinalReply(0);
    case 999: {
        // The NetPod client writes the whole codeline; the host's buffer
        // takes what its room holds (2 when cut), as on every model.
        char text[kNetCodelineRoom] = {};
        int16_t got = 0;
        int32_t r = QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::ReadCodeline, c.netIndex, hWnd,
                                                  Codeline != nullptr ? text : nullptr, &got, Optical, LengthOptical);
        if (r == 0 && Codeline != nullptr) {
            size_t n = strnlen(text, sizeof text - 1);
            const size_t room = Length == nullptr ? sizeof text : *Length > 0 ? static_cast<size_t>(*Length) : 0;
            if (n + 1 > room) {
                n = room > 0 ? room - 1 : 0;
                r = QX_REPLY_TRUNCATED;
            }
            if (room > 0) {
                std::memcpy(Codeline, text, n);
                Codeline[n] = 0;
            }
            got = static_cast<int16_t>(n);
        }
        if (r == 0 || r == QX_REPLY_TRUNCATED) {
            if (Length != nullptr)
                *Length = got;
        }
        return QxFinalReply(r);
    }
    default:
        return QxUnhandled();
    }
}

int16_t DeskewClearBlack(const char *section, int16_t clearBlack) {
    return ReadIniDeskew(section) != 0 ? 2 : clearBlack;
}

// The model-specific read into four local handles.
int32_t ReadImages(QxFrameCall &c, HWND hWnd, int16_t ClearBlack, char Side, int32_t NrDoc, HANDLE *h) {
    if (c.unit->Has(kModelThresholdBackground)) {
        ClearBlack = DeskewClearBlack(c.unit->section, ClearBlack);
        ReadIniThresholdBackground(c.unit->section);
    }
    switch (c.model) {
    case 31:
        return QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::ReadImage, hWnd, ClearBlack, Side, &h[0], &h[1], &h[2],
                                           nullptr);
    case 120:
        return QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::ReadImage, hWnd, kSyncMode, ClearBlack, Side, NrDoc,
                                            &h[0], &h[1], nullptr, nullptr);
    case 121:
        return QxCallEmbedded(121, &QxEmbeddedDriverOps::Qx120ReadImage, hWnd, kSyncMode, ClearBlack, Side, NrDoc,
                              &h[0], &h[1], nullptr, nullptr);
    case 130:
        return c.isNetworkSlot ? QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::EthReadImage, c.netIndex, hWnd,
                                                              ClearBlack, Side, &h[0], &h[1])
                               : QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpReadImage, hWnd, ClearBlack, Side,
                                                              NrDoc, &h[0], &h[1], nullptr, nullptr);
    case 170:
        return QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::ReadImage, hWnd, ClearBlack, Side, &h[0], &h[1], &h[2],
                                            &h[3]);
    case 171: {
        const QxSharingOps *ops = QxDriver<QxSharingOps>();
        if (ops == nullptr || ops->ReadImage == nullptr)
            return -1000;
        return ops->ReadImage(QxSharingConnection(), ClearBlack, Side, c.record->ScanMode, &h[0], &h[1], &h[2],
                              &h[3]);
    }
    case 221:
        return QxCallEmbedded(221, &QxEmbeddedDriverOps::Qx220ReadImage, hWnd, kSyncMode,
                              static_cast<int16_t>(ClearBlack == 1 ? 2 : ClearBlack), Side, &h[0], &h[1], nullptr,
                              nullptr);
    case 600:
        return QxCallEmbedded(600, &QxEmbeddedDriverOps::Qx600ReadImage, hWnd, kSyncMode,
                              static_cast<int16_t>(ClearBlack == 0 ? 10 : ClearBlack == 1 ? 12 : ClearBlack), Side, 0,
                              &h[0], &h[1], &h[2], &h[3]);
    case 602:
        return QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::ReadImage, hWnd, kSyncMode, ClearBlack, Side, 0, &h[0],
                                            &h[1], &h[2], &h[3]);
    default:
        return 0;
    }
}

void FreeAll(HANDLE *h) {
    for (int i = 0; i < 4; ++i)
        if (h[i] != nullptr) {
            GlobalFree(h[i]);
            h[i] = nullptr;
        }
}

// The QX31's reply to a feed that found no document.
constexpr int32_t kQx31NoDocument = 1;

// A DIB with a picture in it: before the unit's first document the QX31
// driver hands out blocks with an empty header, which every save refuses.
bool HoldsPicture(HANDLE dib) {
    if (dib == nullptr || GlobalSize(dib) < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, GlobalLock(dib), sizeof header);
    GlobalUnlock(dib);
    return header.biWidth > 0 && header.biHeight != 0 && header.biBitCount != 0;
}

// Blocks handed out, none of them with a picture.
bool OnlyEmptyImages(const HANDLE *h) {
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        if (HoldsPicture(h[i]))
            return false;
        any = any || h[i] != nullptr;
    }
    return any;
}

QxAnswer ReadImageEx(QxFrameCall &c, HWND hWnd, int16_t ClearBlack, char Side, int16_t ImageFormat, int16_t Quality,
                     int16_t Method, int16_t Threshold, int32_t NrDoc, HANDLE **out, int32_t **sizes) {
    if (c.unit == nullptr)
        return QxUnhandled();
    if (int32_t stored; QxQx31DocumentFailed(c, &stored))
        return QxFinalReply(stored);
    switch (c.model) {
    case 901:
        for (int i = 0; i < 4; ++i)
            if (out[i] != nullptr)
                *out[i] = nullptr;
        return QxFinalReply(0);
    case 999: {
        if (const char *section = QxSectionOf(c.model, c.record->NetModel).section)
            ClearBlack = DeskewClearBlack(section, ClearBlack);
        return QxFinalReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::ReadImageFormat, c.netIndex, hWnd,
                                                          ClearBlack, Side, ImageFormat, Quality, Method, Threshold,
                                                          out[0], sizes[0], out[1], sizes[1], out[2], sizes[2],
                                                          out[3], sizes[3]));
    }
    default:
        break;
    }

    HANDLE h[4] = {};
    int32_t reply = Mapped(c.model, ReadImages(c, hWnd, ClearBlack, Side, NrDoc, h));
    if (reply != 0 && reply != 7) {
        // A failed read hands nothing out, and keeps nothing half-read.
        FreeAll(h);
        return QxFinalReply(reply);
    }
    if (c.model == 31 && OnlyEmptyImages(h)) {
        // No document read yet: answered as a feed that found none.
        FreeAll(h);
        for (int i = 0; i < 4; ++i)
            if (out[i] != nullptr)
                *out[i] = nullptr;
        return QxFinalReply(kQx31NoDocument);
    }
    switch (ImageFormat) {
    case 0:
    case 4:
        for (int i = 0; i < 4; ++i) {
            if (out[i] != nullptr)
                *out[i] = h[i];
            else if (h[i] != nullptr)
                GlobalFree(h[i]);
        }
        return QxFinalReply(reply);
    case 1:
    case 2: {
        // Every image is converted; the first failure is the reply.
        int32_t first = 0;
        for (int i = 0; i < 4; ++i) {
            if (h[i] == nullptr)
                continue;
            HANDLE encoded = nullptr;
            int32_t size = 0;
            int32_t r;
            if (ImageFormat == 1) {
                r = QXConvertToJPEG(hWnd, h[i], Quality, &encoded, &size);
            } else {
                HANDLE bw = nullptr;
                r = QXConvertImageToBW(hWnd, 4, h[i], &bw, 350, 0);
                if (r == 0)
                    r = QXConvertToTIFF(hWnd, bw, 29, Quality, 0, 1, &encoded, &size);
                if (bw != nullptr)
                    GlobalFree(bw);
            }
            GlobalFree(h[i]);
            h[i] = nullptr;
            if (r == 0 && out[i] != nullptr) {
                *out[i] = encoded;
                if (sizes[i] != nullptr)
                    *sizes[i] = size;
            } else if (encoded != nullptr) {
                GlobalFree(encoded);
            }
            if (first == 0 && r != 0)
                first = r;
        }
        return QxFinalReply(first != 0 ? first : reply);
    }
    default:
        // A format the call does not know: nothing read is kept.
        FreeAll(h);
        return QxFinalReply(kUnhandledFormat);
    }
}

QxAnswer ReadBadge(QxFrameCall &c, HWND hWnd, int16_t Format, int16_t MaxLength, char *String, int16_t *Length,
                   const int32_t *Timeout) {
    const uint8_t low = static_cast<uint8_t>(Format & 0xFF);
    const char format = static_cast<char>(Format);
    if (Timeout != nullptr) {
        switch (c.model) {
        case 31:
            return QxDriverReply(QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::ReadBadgeWithTimeout, hWnd, format,
                                                             MaxLength, String, Length, *Timeout));
        case 120:
            return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::ReadBadgeWithTimeout, hWnd, kSyncMode,
                                                              format, MaxLength, String, Length, *Timeout));
        case 121:
            return QxDriverReply(QxCallEmbedded(121, &QxEmbeddedDriverOps::Qx120ReadBadgeWithTimeout, hWnd, kSyncMode,
                                                static_cast<char>(low), MaxLength, String, Length, *Timeout));
        case 130:
            return QxDriverReply(c.isNetworkSlot
                                     ? QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::EthReadBadgeWithTimeout,
                                                                    c.netIndex, hWnd, format, MaxLength, String,
                                                                    Length, *Timeout)
                                     : QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpReadBadgeWithTimeout, hWnd,
                                                                    format, MaxLength, String, Length, *Timeout));
        case 170:
            return QxDriverReply(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::ReadBadgeWithTimeout, hWnd, format,
                                                              MaxLength, String, Length, *Timeout));
        case 999:
            return QxFinalReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::ReadBadgeWithTimeout, c.netIndex,
                                                              hWnd, format, MaxLength, String, Length, *Timeout));
        default:
            // The other stored models have no such operation.
            return QxNoOperation(c.model);
        }
    }
    // Track 1 alone is not readable on these units.
    const bool track1Only = low == 0x20 || low == 0x60 || low == 0xE0;
    switch (c.model) {
    case 31:
        return QxDriverReply(
            QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::ReadBadge, hWnd, format, MaxLength, String, Length));
    case 120:
        return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::ReadBadge, hWnd, kSyncMode, format,
                                                          MaxLength, String, Length));
    case 121:
        return QxDriverReply(QxCallEmbedded(121, &QxEmbeddedDriverOps::ReadBadge, hWnd, kSyncMode,
                                            static_cast<char>(low), MaxLength, String, Length));
    case 130:
        return QxDriverReply(c.isNetworkSlot ? QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::EthReadBadge, c.netIndex,
                                                                            hWnd, format, MaxLength, String, Length)
                                             : QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpReadBadge, hWnd,
                                                                            format, MaxLength, String, Length));
    case 170:
        return QxDriverReply(
            QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::ReadBadge, hWnd, format, MaxLength, String, Length));
    case 171:
    case 901:
        return QxFinalReply(0);
    case 221: {
        if (track1Only)
            return QxFinalReply(-48);
        char code = low == 0x40 ? 'A' : low == 0x80 ? 'M' : low == 0xC0 ? 'B' : static_cast<char>(low);
        return QxDriverReply(
            QxCallEmbedded(221, &QxEmbeddedDriverOps::ReadBadge, hWnd, kSyncMode, code, MaxLength, String, Length));
    }
    case 600:
        if (track1Only)
            return QxFinalReply(-48);
        return QxDriverReply(QxCallEmbedded(600, &QxEmbeddedDriverOps::ReadBadge, hWnd, kSyncMode,
                                            static_cast<char>(low), MaxLength, String, Length));
    case 602:
        if (track1Only)
            return QxFinalReply(-48);
        return QxDriverReply(QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::ReadBadge, hWnd, kSyncMode, format,
                                                          MaxLength, String, Length));
    case 999:
        return QxFinalReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::ReadBadge, c.netIndex, hWnd, format,
                                                          MaxLength, String, Length));
    default:
        return QxUnhandled();
    }
}

QxAnswer Reset(QxFrameCall &c, HWND hWnd, char ResetType) {
    const char type = DefaultedType(ResetType);
    switch (c.model) {
    case 31:
        return QxDriverReply(QxCallDriver<Qx31DriverOps>(&Qx31DriverOps::Reset, hWnd, type));
    case 120:
        return QxDriverReply(QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::ResetEx, hWnd, kSyncMode, type));
    case 121:
        return QxDriverReply(QxCallEmbedded(121, &QxEmbeddedDriverOps::Qx120Reset, hWnd, kSyncMode));
    case 130:
        return QxDriverReply(c.isNetworkSlot
                                 ? QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::EthReset, c.netIndex, hWnd, type)
                                 : QxCallDriver<Qx120DriverOps>(&Qx120DriverOps::IpReset, hWnd, type));
    case 170:
        return QxDriverReply(QxCallDriver<Qx170DriverOps>(&Qx170DriverOps::Reset, hWnd, type));
    case 171: {
        const QxSharingOps *ops = QxDriver<QxSharingOps>();
        if (ops == nullptr || ops->Reset == nullptr)
            return QxDriverReply(-1000);
        return QxDriverReply(ops->Reset(QxSharingConnection(), ResetType));
    }
    case 221:
        return QxDriverReply(QxCallEmbedded(221, &QxEmbeddedDriverOps::Qx220Reset, hWnd, kSyncMode));
    case 600:
        return QxDriverReply(QxCallEmbedded(600, &QxEmbeddedDriverOps::Qx600Reset, hWnd, kSyncMode, 0));
    case 602:
        return QxDriverReply(QxCallDriver<Qx6xxDriverOps>(&Qx6xxDriverOps::Reset, hWnd, kSyncMode, ResetType));
    case 901:
        return QxDriverReply(QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Reset, hWnd, ResetType));
    case 999:
        return QxFinalReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::Reset, c.netIndex, hWnd, type));
    default:
        return QxUnhandled();
    }
}

} // namespace

void QxDocumentStartSettings(const QxUnitSection &start, int16_t hConnect, int16_t *codeLine) {
    const char *section = start.section;
    const int steps = start.steps;
    SectionState *state = Section(section);
    if (state == nullptr || steps == 0)
        return;
    // Software MICR in place of the unit's reader.
    if (*codeLine == 1) {
        int32_t mocr = ReadIniMocr(section);
        if (mocr == 1)
            *codeLine = 15;
        else if (mocr == 2 && strcmp(section, "QX640") != 0)
            *codeLine = 16;
    }
    if (steps >= 2 && state->bitonalPending.load() != 0)
        ApplyIniBitonalParameters(section, hConnect);
    if (steps >= 3 && state->doubleLeafing.load() != 0)
        state->doubleLeafing.store(ApplyIniDoubleLeafing(section, hConnect, state->doubleLeafing.load()));
    if (steps >= 4)
        ApplyIniLeaferDeltaThrust(section, hConnect);
}

std::atomic<int32_t> &QxEmptyPrintString() { return g_emptyPrintString; }
std::atomic<int32_t> &QxQx170OlOpened() { return g_qx170OlOpened; }
std::atomic<int32_t> &QxIgnoreDoubleLeafing() { return g_ignoreDoubleLeafing; }

std::atomic<int32_t> *QxIniBitonalPending(const char *section) {
    SectionState *s = Section(section);
    return s != nullptr ? &s->bitonalPending : nullptr;
}

std::atomic<int32_t> *QxDoubleLeafingIniState(const char *section) {
    SectionState *s = Section(section);
    return s != nullptr && strcmp(section, "QX31") != 0 ? &s->doubleLeafing : nullptr;
}

extern "C" QXAPI QX_Reply QXDocHandle(SHORT hConnect, HWND hWnd, SHORT Stamp, SHORT Validate, SHORT CodeLine,
                                      CHAR Side, SHORT ScanMode, SHORT Feeder, SHORT Sorter, SHORT WaitTimeout,
                                      SHORT Beep, int32_t *NrDoc, SHORT ScanDocType, void *Reserved2) {
    std::string line = QxArgumentLine(
        "QXDocHandle",
        " hConnect = %d, hWnd = %p, Stamp = %d, Validate = %d, CodeLine = %d, Side = %d, ScanMode = %d, Feeder = %d, "
        "Sorter = %d, WaitTimeout = %d, Beep = %d, NrDoc = %p, ScanDocType = %d, Reserved2 = %p ",
        hConnect, static_cast<void *>(hWnd), Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter, WaitTimeout,
        Beep, static_cast<void *>(NrDoc), ScanDocType, Reserved2);
    return QxFrameWithArguments("QXDocHandle", hConnect, line, hConnect, [&](QxFrameCall &c) {
        return DocHandle(c, hWnd, Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter, WaitTimeout, Beep, NrDoc,
                         ScanDocType, Reserved2);
    });
}

extern "C" QXAPI QX_Reply QXReadCodeline(SHORT hConnect, HWND hWnd, LPSTR Codeline, SHORT *Length_Codeline,
                                         LPSTR BarCode, SHORT *Length_BarCode, LPSTR CodelineOptical,
                                         SHORT *Length_Optical) {
    int32_t entry = Length_Codeline != nullptr ? *Length_Codeline : 0;
    return QxFrame("QXReadCodeline", entry, hConnect, [&](QxFrameCall &c) {
        return ReadCodeline(c, hWnd, Codeline, Length_Codeline, BarCode, Length_BarCode, CodelineOptical,
                            Length_Optical);
    });
}

extern "C" QXAPI QX_Reply QXReadImageEx(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, SHORT ImageFormat,
                                        SHORT Quality, SHORT Method, SHORT Threshold, int32_t NrDoc,
                                        HANDLE *FrontImage, int32_t *FrontImageSize, HANDLE *RearImage,
                                        int32_t *RearImageSize, HANDLE *FrontImage2, int32_t *FrontImage2Size,
                                        HANDLE *RearImage2, int32_t *RearImage2Size) {
    std::string line = QxArgumentLine(
        "QXReadImageEx",
        " hConnect = %d, hWnd = %p, ClearBlack = %d, Side = %c, ImageFormat = %d, Quality = %d, Method = %d, "
        "Threshold = %d, NrDoc = %d, FrontImage = %p, RearImage = %p, FrontImage2 = %p, RearImage2 = %p ",
        hConnect, static_cast<void *>(hWnd), ClearBlack, Side != 0 ? Side : ' ', ImageFormat, Quality, Method,
        Threshold, NrDoc, static_cast<void *>(FrontImage), static_cast<void *>(RearImage),
        static_cast<void *>(FrontImage2), static_cast<void *>(RearImage2));
    HANDLE *out[4] = {FrontImage, RearImage, FrontImage2, RearImage2};
    int32_t *sizes[4] = {FrontImageSize, RearImageSize, FrontImage2Size, RearImage2Size};
    return QxFrameWithArguments("QXReadImageEx", hConnect, line, hConnect, [&](QxFrameCall &c) {
        QxAnswer a = ReadImageEx(c, hWnd, ClearBlack, Side, ImageFormat, Quality, Method, Threshold, NrDoc, out, sizes);
        if (FrontImage != nullptr)
            TraceText("Returned value in FrontImage = %p", *FrontImage);
        if (RearImage != nullptr)
            TraceText("Returned value in RearImage = %p", *RearImage);
        return a;
    });
}

extern "C" QXAPI QX_Reply QXReadImage(SHORT hConnect, HWND hWnd, SHORT ClearBlack, CHAR Side, SHORT ReadMode,
                                      int32_t NrDoc, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                                      HANDLE *BackImage2) {
    TraceWrite("QXReadImage", hConnect, QX_TRACE_ENTRY);
    if (QxTraceIsOn())
        TraceText("QXReadImage( hConnect = %d, hWnd = %p, ClearBlack = %d, Side = %c, ReadMode = %d, NrDoc = %d, "
                  "FrontImage = %p, BackImage = %p, FrontImage2 = %p, BackImage2 = %p )",
                  hConnect, static_cast<void *>(hWnd), ClearBlack, Side != 0 ? Side : ' ', ReadMode, NrDoc,
                  static_cast<void *>(FrontImage), static_cast<void *>(BackImage), static_cast<void *>(FrontImage2),
                  static_cast<void *>(BackImage2));
    int32_t reply = QX_INVALID_CONNECTION;
    if (QxConnectedSnapshot(hConnect, nullptr))
        reply = QXReadImageEx(hConnect, hWnd, ClearBlack, Side, 0, 128, 4, 350, NrDoc, FrontImage, nullptr, BackImage,
                              nullptr, FrontImage2, nullptr, BackImage2, nullptr);
    TraceWrite("QXReadImage", reply, QX_TRACE_EXIT);
    return reply;
}

extern "C" QXAPI QX_Reply QXReadBadge(SHORT hConnect, HWND hWnd, SHORT Format, SHORT MaxLength, LPSTR String,
                                      SHORT *Length) {
    return QxFrame("QXReadBadge", hConnect, hConnect, [&](QxFrameCall &c) {
        return ReadBadge(c, hWnd, Format, MaxLength, String, Length, nullptr);
    });
}

extern "C" QXAPI QX_Reply QXReadBadgeWithTimeout(SHORT hConnect, HWND hWnd, SHORT Format, SHORT MaxLength,
                                                 LPSTR String, SHORT *Length, int32_t Timeout) {
    return QxFrame("QXReadBadgeWithTimeout", hConnect, hConnect, [&](QxFrameCall &c) {
        return ReadBadge(c, hWnd, Format, MaxLength, String, Length, &Timeout);
    });
}

extern "C" QXAPI QX_Reply QXReset(SHORT hConnect, HWND hWnd, CHAR ResetType) {
    return QxFrame("QXReset", ResetType, hConnect, [&](QxFrameCall &c) { return Reset(c, hWnd, ResetType); });
}

extern "C" QXAPI QX_Reply QXFreeImage(HWND hWnd, HANDLE *hImage) {
    int32_t reply;
    try {
        TraceWrite("QXFreeImage", 0, QX_TRACE_ENTRY);
        TraceText("QXFreeImage( hWnd = %p, hImage = %p )", static_cast<void *>(hWnd), static_cast<void *>(hImage));
        if (hImage == nullptr || *hImage == nullptr) {
            reply = -16;
        } else {
            TraceText("QXFreeImage( hImage = %p )", *hImage);
            // A block the kit did not hand out, or one freed already, is
            // refused by the platform and left as it is.
            HGLOBAL rc = QxGlobalIsLive(*hImage) ? GlobalFree(*hImage) : *hImage;
            TraceText("GlobalFree( rc = %p ) - GetLastError( %ld )", rc, static_cast<long>(GetLastError()));
            if (rc == nullptr) {
                *hImage = nullptr;
                reply = 0;
            } else {
                reply = -1;
            }
        }
    } catch (...) {
        reply = kReplySystemError;
    }
    TraceWrite("QXFreeImage", reply, QX_TRACE_EXIT);
    return reply;
}
