// The older QX600_ and QX6xx_ exports that reach the single-document
// operations without a connection handle, with the older interface's
// argument values translated, and the ones that work on images themselves.
#include <cstdio>
#include <cstring>

#include "Qx6xxExports.h"
#include "Qx6xxFront.h"
#include "QxApiReads.h"
#include "TaskRead.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"

namespace {

// Writes only the entry record. An export that forwards to another leaves one record per name, so
// a QX600_ReadImage call shows up as QX600_ReadImage and then as QX6xx_ReadImage.
void Enter(const char *name)
{
    TraceWrite(name, 0, QX_TRACE_ENTRY);
}

} // namespace

// Each test looks at the original argument, so a result is not translated again: 0 gives 3, 1
// gives 2. Values outside the four older ones pass through, so a caller that already uses the
// newer numbers gets them back, and a second translation changes nothing.
int16_t Qx6xxOldScanMode(int16_t m)
{
    return m == 0 ? 3 : m == 1 ? 2 : m == 6 ? 4 : m == 7 ? 5 : m;
}

// Anything but 10 and 12 passes through unchanged, so 0 and 1 already mean themselves and
// translating twice does no harm.
int16_t Qx6xxOldClearBlack(int16_t c)
{
    return c == 10 ? 0 : c == 12 ? 1 : c;
}

extern "C" {

int32_t QX600_Open(HWND hWnd, HINSTANCE hInst, char typeCom)
{
    return QX6xx_Open(hWnd, hInst, typeCom);
}

int32_t QX600_Close(HWND hWnd, char typeCom)
{
    return QX6xx_Close(hWnd, typeCom);
}

int32_t QX600_Reset(HWND hWnd, char typeCom)
{
    Enter("QX600_Reset");
    // The older call has no third argument, so 0 is passed for it.
    return QX6xx_Reset(hWnd, typeCom, 0);
}

int32_t QX6xx_DocHandle(HWND hWnd, char typeCom, int16_t FrontStamp, int16_t BackStamp, int16_t Validate,
                        int16_t Feeder, int16_t Codeline, char Side, int16_t ScanMode, int16_t Sorter,
                        int16_t WaitTimeout, int16_t Beep, void *Reserved1, void *Reserved2)
{
    Enter("QX6xx_DocHandle");
    TraceText("QX6xx_DocHandle( hWnd = %p, Type_com = %c, FrontStamp = %d, BackStamp = %d, Validate = %d, "
              "Feeder = %d, Codeline = %d, Side = %d, ScanMode = %d, Sorter = %d, WaitTimeout = %d, Beep = %d, "
              "Reserved1 = %p, Reserved2 = %p )",
              static_cast<void *>(hWnd), typeCom, FrontStamp, BackStamp, Validate, Feeder, Codeline, Side, ScanMode,
              Sorter, WaitTimeout, Beep, Reserved1, Reserved2);
    // All translation of older document arguments happens in this call: back stamp 1 becomes 2,
    // codeline 4 becomes 1, and the scan mode goes through its table. Other values pass as they
    // are. Reserved2 is a pointer in the signature but is used as an integer, of which the low 32
    // bits go on; Reserved1 is only traced.
    return QX640usbDocHandle(hWnd, typeCom, FrontStamp, BackStamp == 1 ? 2 : BackStamp, Validate, Feeder,
                             Codeline == 4 ? 1 : Codeline, Side, Qx6xxOldScanMode(ScanMode), Sorter, WaitTimeout,
                             Beep, 0, static_cast<int32_t>(reinterpret_cast<intptr_t>(Reserved2)));
}

// Arguments go on untranslated because QX6xx_DocHandle does that. The side comes from Images:
// exactly 1 gives 'X', any other value, 2 included, gives 'N'.
int32_t QX600_DocHandle(HWND hWnd, char typeCom, int16_t FrontStamp, int16_t BackStamp, int16_t Validate,
                        int16_t Feeder, int16_t Codeline, int16_t Sorter, int16_t Images, int16_t ScanMode)
{
    Enter("QX600_DocHandle");
    // Never waits for a document, always beeps.
    return QX6xx_DocHandle(hWnd, typeCom, FrontStamp, BackStamp, Validate, Feeder, Codeline, Images == 1 ? 'X' : 'N',
                           ScanMode, Sorter, 'G', 1, nullptr, nullptr);
}

int32_t QX600_ReadCodeline(HWND hWnd, char typeCom, int16_t Length, char *Codeline, int16_t *LenCodeline)
{
    Enter("QX600_ReadCodeline");
    // The length comes by value here, while the shared read takes it through the pointer, so it is
    // stored there first and replaces whatever the caller had in it. With a null pointer the store
    // is skipped and the null is passed on.
    if (LenCodeline != nullptr)
        *LenCodeline = Length;
    return QX640usbReadCodeline(hWnd, typeCom, Codeline, LenCodeline, nullptr, nullptr, nullptr, nullptr);
}

int32_t QX6xx_ReadCodeline(HWND hWnd, char typeCom, char *Codeline, int16_t *LenCodeline, char *BarCode,
                           int16_t *LenBarCode, char *Optical, int16_t *LenOptical)
{
    Enter("QX6xx_ReadCodeline");
    return QX640usbReadCodeline(hWnd, typeCom, Codeline, LenCodeline, BarCode, LenBarCode, Optical, LenOptical);
}

int32_t QX6xx_ReadImage(HWND hWnd, char typeCom, int16_t ClearBlack, char Side, int32_t ReadMode,
                        HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2)
{
    Enter("QX6xx_ReadImage");
    TraceText("QX6xx_ReadImage( ClearBlack = %d, Side = %c, ReadMode = %d, FrontImage = %p, BackImage = %p, "
              "FrontImage2 = %p, BackImage2 = %p )",
              ClearBlack, Side, ReadMode, static_cast<void *>(FrontImage), static_cast<void *>(BackImage),
              static_cast<void *>(FrontImage2), static_cast<void *>(BackImage2));
    // The clear-black value is translated here, which also serves QX600_ReadImage, since that one
    // forwards its raw argument.
    return QX640usbReadImage(hWnd, typeCom, Qx6xxOldClearBlack(ClearBlack), Side, ReadMode, FrontImage, BackImage,
                             FrontImage2, BackImage2);
}

int32_t QX600_ReadImage(HWND hWnd, char typeCom, int16_t ClearBlack, char Side, int32_t ReadMode, HANDLE *FrontImage,
                        HANDLE *BackImage, HANDLE *FrontImage2)
{
    Enter("QX600_ReadImage");
    return QX6xx_ReadImage(hWnd, typeCom, ClearBlack, Side, ReadMode, FrontImage, BackImage, FrontImage2, nullptr);
}

int32_t QX6xx_Identify(HWND hWnd, char typeCom, BYTE *Config, char *Model, char *FwVersion, char *KestroID,
                       char *InkJetID)
{
    Enter("QX6xx_Identify");
    // The four nulls stand for the extended outputs that this shorter signature cannot return.
    return QX6xx_IdentifyEx(hWnd, typeCom, Config, Model, FwVersion, KestroID, InkJetID, nullptr, nullptr, nullptr,
                            nullptr);
}

// Takes the address of the handle so that it can be cleared after freeing: a second call with the
// same variable then returns -16 instead of freeing the memory twice. No open connection is
// needed.
int32_t QX600_FreeImage(HWND, HANDLE *Image)
{
    Enter("QX600_FreeImage");
    if (Image == nullptr || *Image == nullptr)
        return Qx6xxExit("QX600_FreeImage", -16);
    GlobalFree(*Image);
    *Image = nullptr;
    return Qx6xxExit("QX600_FreeImage", 0);
}

int32_t QX600_SaveJPEG(HWND, char typeCom, HANDLE Image, int32_t Quality, const char *FileName)
{
    Enter("QX600_SaveJPEG");
    TraceText("QX600_SaveJPEG( hImage = %p, quality = %d, filename = %s", Image, Quality,
              FileName != nullptr ? FileName : "");
    // The order of the checks decides which error a caller sees: with the library absent and a
    // wrong typeCom the reply is -17, not -36. These early returns bypass Qx6xxExit.
    if (QxLibraryEntry(QxLib::Pixkit, "DIB_to_JPEG") == nullptr)
        return -17;
    if (typeCom != 'S' && typeCom != 'T')
        return -36;
    // Both ends are accepted: 2 and 255 pass, 1 and 256 give -34.
    if (Quality < 2 || Quality > 255)
        return -34;
    if (Image == nullptr || FileName == nullptr)
        return -29;
    SaveImageRecord r{};
    r.quality = Quality;
    r.hImage = Image;
    // A name longer than the record's field is cut to fit and stays terminated.
    std::snprintf(r.filename, sizeof r.filename, "%s", FileName);
    // Tested after the arguments, so a bad argument is reported even when nothing is open.
    if (Qx6xx().openCount == 0)
        return -33;
    return Qx6xxExit("QX600_SaveJPEG end", WmSaveJPEG(&r));
}

int32_t QX600_ReadCodelineFromBitmapEx(HWND, char typeCom, HANDLE Image, const char *CodelineType, int32_t PosX,
                                       int32_t PosY, int32_t SizeW, int32_t SizeH, const int32_t *Options,
                                       char *Codeline, int16_t *Length)
{
    Enter("QX600_ReadCodelineFromBitmapEx");
    TraceText("QX600_ReadCodelineFromBitmapEx( hImage = %p, codelineType = %s, pos_x = %d, pos_y = %d, sizeW = %d, "
              "sizeH = %d )",
              Image, CodelineType != nullptr ? CodelineType : "", PosX, PosY, SizeW, SizeH);
    if (typeCom != 'S' && typeCom != 'T')
        return -36;
    const char *type = CodelineType != nullptr ? CodelineType : "";
    // Every character must be one of the listed letters: "AB" passes, "AD" gives -51. A null or
    // empty type has nothing to test and passes.
    for (const char *c = type; *c != '\0'; ++c)
        if (std::strchr("ABCEFGH", *c) == nullptr)
            return -51;
    if (QxLibraryModule(QxLib::DvkDecod) == nullptr)
        return -17;
    if (Image == nullptr || Codeline == nullptr || Length == nullptr)
        return -29;
    ReadCodelineRecord r{};
    r.hImage = Image;
    std::strncpy(r.codelineType, type, sizeof r.codelineType);
    // The window is in millimetres; a default stays -1 so that the task
    // puts its own margins and codeline band in pixels: the pixel margins
    // taken as millimetres would move the window off the codeline.
    auto mm = [](int32_t v) { return v == -1 ? -1.0f : static_cast<float>(v); };
    r.pos_x = mm(PosX), r.pos_y = mm(PosY), r.sizeW = mm(SizeW), r.sizeH = mm(SizeH);
    // Options must hold at least two values when given, and the second is narrowed to 8 bits.
    // Without it both fields keep the zero from the record's initialisation.
    if (Options != nullptr) {
        r.spaceMode = Options[0];
        r.readType = static_cast<uint8_t>(Options[1]);
    }
    // The caller's Length is the capacity on entry; zero or a negative value becomes 0, so the
    // unsigned capacity below cannot wrap to a large number.
    int32_t length = *Length > 0 ? *Length : 0;
    r.textCapacity = static_cast<uint16_t>(length);
    r.text = Codeline;
    // The record points to this local, so it must not be used after this function returns.
    r.length = &length;
    if (Qx6xx().openCount == 0)
        return -33;
    // The length is copied back whatever the reply. If the task leaves it alone, the caller gets
    // the capacity back, for example 40 in and 40 out.
    const int32_t reply = WmReadCodelineFromBitmap(&r);
    *Length = static_cast<int16_t>(length);
    return Qx6xxExit("QX600_ReadCodelineFromBitmapEx end", reply);
}

namespace {

// Shared body of the two exports below; the flag picks the library entry, the task and the trace
// names, while checks and error codes are the same for both.
int32_t Adjust(bool brightness, char typeCom, HANDLE Image, int32_t Level, HANDLE *NewImage)
{
    const char *name = brightness ? "QX6xx_ImageBrightness" : "QX6xx_ImageContrast";
    Enter(name);
    if (QxLibraryEntry(QxLib::Pixkit, brightness ? "BrightnessImage" : "ImageContrast") == nullptr)
        return -17;
    if (typeCom != 'S' && typeCom != 'T')
        return -36;
    // The level is signed and both limits are allowed: -1000 and 1000 pass, 1001 gives -81.
    if (Level < -1000 || Level > 1000)
        return -81;
    if (Image == nullptr || NewImage == nullptr)
        return -29;
    // Unlike the argument errors above, this one leaves through Qx6xxExit.
    if (Qx6xx().openCount == 0)
        return Qx6xxExit(name, -33);
    ImageAdjustRecord r{Image, NewImage, Level};
    const int32_t reply = brightness ? WmImageBrightness(&r) : WmImageContrast(&r);
    return Qx6xxExit(brightness ? "QX6xx_ImageBrightness end" : "QX6xx_ImageContrast end", reply);
}

} // namespace

int32_t QX6xx_ImageBrightness(HWND, char typeCom, HANDLE Image, int32_t Level, HANDLE *NewImage)
{
    return Adjust(true, typeCom, Image, Level, NewImage);
}

int32_t QX6xx_ImageContrast(HWND, char typeCom, HANDLE Image, int32_t Level, HANDLE *NewImage)
{
    return Adjust(false, typeCom, Image, Level, NewImage);
}

} // extern "C"
