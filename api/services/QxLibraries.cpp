// Binding table of the libraries loaded by name from the folder of
// libQxApi.so.  Loading by absolute path leaves the current directory
// alone; each library finds its own neighbours through its RPATH.
#include "services/QxLibraries.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

// Loads the imaging, decoding and service libraries from the kit's own folder and hands out their
// entry points by library and name. A constant table says what to load and which entries matter; a
// second table of the same size holds the module and the addresses found, both indexed by the
// QxLib value. CaricamentoLibrerie fills the empty slots through BindOne, the lookups read them,
// and the two unload functions empty them again. Binding has to come first: until then a lookup
// gives null. One mutex keeps binding and unloading from overlapping.
constexpr int kMaxEntries = 16;

struct EntrySpec {
    const char *name;
    bool key; // all key entries must be there, or the library is let go
};

// The name serves the trace alone; the file is what gets appended to the folder. An entry's
// position here is also its position in Bound::entries, so the two arrays must keep the same
// order.
struct LibrarySpec {
    QxLib id;
    const char *name;
    const char *file;
    // Unused places are zeroed, and the first null name ends the list. A full row has no such end:
    // Img2PdfAPI uses all 16 places, which is why the loops also test kMaxEntries.
    EntrySpec entries[kMaxEntries];
};

// The decorated names are the libraries' own C++ export names.
const char *const kBWkelpin = "?BWkelpin@@YAHPAUtagBITMAPINFOHEADER@@HNPAPAU1@@Z";

// Rows must follow the order of the QxLib enumerators, because the code reaches them by casting
// the enumerator to an index. A row without key entries, such as DvkMetrix, stays loaded even if
// none of its entries is found.
const LibrarySpec kLibraries[] = {
    {QxLib::DvkDecod, "DvkDecod", "DvkDecod.dll",
     {{"DecodeChar", true}, {"DECODE_ReadText", false}, {"DECODE_GetVersion", true}}},
    {QxLib::InkSigRead, "InkSigRead", "InkSigReadlib.dll", {{"MICR_Decode", true}, {"MICR_GenerateDump", false}}},
    {QxLib::DvkDataMatrix, "DvkDataMatrix", "DvkDataMatrix.DLL", {{"DATAMATRIX_Decode", true}}},
    {QxLib::DvkQRCode, "DvkQRCode", "DvkQRCode.DLL", {{"QRCODE_Decode", true}}},
    // Either entry will do (see BindOne).
    {QxLib::DvkPdf, "DvkPdf", "DVKPdf.DLL", {{"PDF_DecodeFileBmp", false}, {"AxPdf417ReadDIB", false}}},
    {QxLib::DvkPdfDriverLicense, "DvkPdfDriverLicense", "DVKPdfDriverLicense.DLL",
     {{"?ReadPDF417DriverLicense@@YAHPAUtagBITMAPINFOHEADER@@PADPAF2@Z", true}}},
    {QxLib::Stripex, "Stripex", "Stripex.DLL",
     {{"BAR_DecodeImage", false}, {"BAR_DecodeFileBmp", true}, {"BAR_LocalizeRegion", false}}},
    {QxLib::DvkImage, "DvkImage", "DvkImage.DLL",
     {{"WmConvertToTIFF", true}, {"WmConvertToJPEG", true}, {"WmSaveTIFF", true}, {"WmSaveJPEG", true}}},
    {QxLib::Pixkit, "Pixkit", "Pixkit.DLL",
     {{"DIB_to_JPEG", true},
      {"JPG_Img_Display", true},
      {"JPG_Img_Update", true},
      {"DIB_to_TIFF_Ex", true},
      {"Convert_to_BW", true},
      {"RotateImageEx", false},
      {"ResizeImage", false},
      {"BrightnessImage", false},
      {"ImageContrast", false},
      {"DIB_to_TIFF_memory", false},
      {"DIB_to_JPEG_memory", false},
      {"DIB_to_PNG", false},
      {"DIB_to_PNG_memory", false}}},
    {QxLib::DvkTopImage, "DvkTopImage", "DvkTopImage.dll", {{kBWkelpin, true}}},
    {QxLib::DvkClearPIX, "DvkClearPIX", "DvkClearPIX.dll", {{kBWkelpin, true}}},
    {QxLib::DvkImagePro, "DvkImagePro", "DvkImagePro.dll",
     {{"IMGConvertFromDIB", true},
      {"IMGBinarizeNick", true},
      {"IMGBinarizeWolf", false},
      {"IMGBinarizeSauvola", true},
      {"IMGConvertToDIB", true},
      {"IMGFree", true}}},
    {QxLib::DvkIqa, "DvkIqa", "DvkIqa.DLL",
     {{"DVKIQACheckImageIQA", true},
      {"GetIQALoadIniError", true},
      {"GetIQATestsErrors", true},
      {"DVKIQALibraryVersion", true},
      {"DVKIQACheckImageIQAMemory", false}}},
    {QxLib::DvkMetrix, "DvkMetrix", "DvkMetrix.DLL",
     {{"MD_Dllattach", false},
      {"MD_Dlldetach", false},
      {"MD_connect", false},
      {"MD_disconnect", false},
      {"MD_CheckIQAImages2", false},
      {"MD_SendReply", false},
      {"CheckRMSCodeline", false},
      {"WriteRMSLogExt", false}}},
    {QxLib::DvkSmoothing, "DvkSmoothing", "DvkSmoothing.dll", {{"fnDvkSmoothing", false}}},
    {QxLib::DvkService, "DvkService", "DvkService.dll",
     {{"DvkScannerCalibration", false},
      {"DvkScannerCalibration2", false},
      {"QxCISCompensation", false},
      {"QxCISCompensationEx", false},
      {"QXReadFlashScannerData", false},
      {"QXWriteFlashScannerData", false},
      {"QXSendTestCommand", false},
      {"QXReadDataTestCommand", false}}},
    {QxLib::Gyrolib, "Gyrolib", "Gyrolib.dll",
     {{"RTAdjustBitmap", false}, {"RTAdjustImageEx", true}, {"RTFreeBuffer", true}}},
    {QxLib::Img2PdfAPI, "Img2PdfAPI", "Img2PdfAPI.dll",
     {{"_Img2PdfInitialize@0", false},
      {"_Img2PdfCreateObject@0", false},
      {"_PdfCodecCreateObject@0", false},
      {"_Img2PdfSetCompliance@8", false},
      {"_Img2PdfCreateInMemory@4", false},
      {"_PdfCodecOpenMem@12", false},
      {"_Img2PdfSetInfoEntryA@12", false},
      {"_PdfCodecSetPageNo@8", false},
      {"_Img2PdfCreatePageFromCodec@8", false},
      {"_Img2PdfClose@4", false},
      {"_Img2PdfGetPdf@4", false},
      {"_PdfCodecDestroyObject@4", false},
      {"_Img2PdfDestroyObject@4", false},
      {"_Img2PdfUnInitialize@0", false},
      {"_Img2PdfGetErrorCode@4", false},
      {"_Img2PdfGetErrorMessageA@4", false}}},
};
constexpr size_t kLibraryCount = static_cast<size_t>(QxLib::Count);
// Catches a row forgotten or added, but not two rows swapped.
static_assert(std::size(kLibraries) == kLibraryCount, "one row per library");

// A null module marks an empty slot, and its entries are then null too.
struct Bound {
    HMODULE module;
    FARPROC entries[kMaxEntries];
};

Bound g_bound[kLibraryCount];
std::mutex g_bindLock;

// Let go at unload; the rest stay loaded until the process ends.
const QxLib kUnloadedAtDetach[] = {QxLib::Pixkit, QxLib::DvkClearPIX, QxLib::DvkTopImage, QxLib::DvkIqa,
                                   QxLib::Stripex, QxLib::DvkPdf, QxLib::InkSigRead, QxLib::DvkDecod};

void Release(Bound &bound) {
    if (bound.module != nullptr)
        FreeLibrary(bound.module);
    // Clearing the addresses along with the module keeps a lookup from returning a pointer into an
    // unloaded library, and lets a later CaricamentoLibrerie load it again.
    bound = Bound{};
}

// Expects an empty slot and the lock held by the caller. On failure the slot is left empty, so the
// next bind tries again.
void BindOne(const LibrarySpec &spec, Bound &bound) {
    char path[kQxPathSize + 64];
    int n = snprintf(path, sizeof path, "%s%s", QxLibraryFolder(), spec.file);
    // snprintf returns the length the whole path needs, so a value of sizeof path or more means it
    // was cut; a shortened path must not be loaded.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    bound.module = LoadLibraryA(path);
    if (bound.module != nullptr) {
        if (spec.id == QxLib::DvkPdf) {
            // The PDF417 reader comes in two generations; either entry serves.
            bound.entries[0] = GetProcAddress(bound.module, spec.entries[0].name);
            // The second name is tried just when the first is missing, so at most one of the two
            // places is filled and a caller can tell the generation by which is not null.
            if (bound.entries[0] == nullptr)
                bound.entries[1] = GetProcAddress(bound.module, spec.entries[1].name);
            if (bound.entries[0] == nullptr && bound.entries[1] == nullptr)
                Release(bound);
        } else {
            for (int i = 0; i < kMaxEntries && spec.entries[i].name != nullptr; ++i) {
                bound.entries[i] = GetProcAddress(bound.module, spec.entries[i].name);
                // An optional entry that is missing leaves its place null and the search goes on;
                // callers must test for it.
                if (bound.entries[i] == nullptr && spec.entries[i].key) {
                    // Release also wipes the entries already found: if Pixkit lacks its third, the
                    // first two go as well. The loop must stop here because the module is now
                    // null.
                    Release(bound);
                    break;
                }
            }
        }
    }
    // A null module here means either that the load failed or that the library was let go for want
    // of its entries.
    TraceText("CaricamentoLibrerie() - %s = %p - GetLastError( %d )", spec.name,
              static_cast<void *>(bound.module), static_cast<int>(GetLastError()));
}

} // namespace

// Can be called again: slots already bound are skipped and those that failed before get another
// try.
extern "C" void CaricamentoLibrerie(void) {
    std::lock_guard<std::mutex> guard(g_bindLock);
    if (QxTraceIsOn()) {
        char cwd[1024];
        // After a failure the buffer's content is not defined, so it is made an empty string
        // before being traced.
        if (getcwd(cwd, sizeof cwd) == nullptr)
            cwd[0] = '\0';
        TraceText("Current directory = %s", cwd);
        TraceText("QxApi directory = %s", QxLibraryFolder());
    }
    for (size_t i = 0; i < kLibraryCount; ++i) {
        if (g_bound[i].module == nullptr)
            BindOne(kLibraries[i], g_bound[i]);
    }
}

HMODULE QxLibraryModule(QxLib lib) {
    size_t i = static_cast<size_t>(lib);
    return i < kLibraryCount ? g_bound[i].module : nullptr;
}

// Searches the names of the table, not the library's exports, and returns the address stored at
// the same position. The name must match in full, decoration included. Null stands alike for an
// unlisted name, a library not bound and an optional entry not found.
FARPROC QxLibraryEntry(QxLib lib, const char *entryName) {
    size_t i = static_cast<size_t>(lib);
    if (i >= kLibraryCount || entryName == nullptr)
        return nullptr;
    const LibrarySpec &spec = kLibraries[i];
    for (int e = 0; e < kMaxEntries && spec.entries[e].name != nullptr; ++e) {
        if (strcmp(spec.entries[e].name, entryName) == 0)
            return g_bound[i].entries[e];
    }
    return nullptr;
}

// Gives the bare file name from the constant table, whether or not the library is loaded.
const char *QxLibraryFileName(QxLib lib) {
    size_t i = static_cast<size_t>(lib);
    return i < kLibraryCount ? kLibraries[i].file : nullptr;
}

void QxLibrariesUnloadAtDetach() {
    std::lock_guard<std::mutex> guard(g_bindLock);
    // Releases in the order of the list, which is not that of the table.
    for (QxLib lib : kUnloadedAtDetach)
        Release(g_bound[static_cast<size_t>(lib)]);
}

void QxLibrariesUnloadAll() {
    std::lock_guard<std::mutex> guard(g_bindLock);
    for (Bound &bound : g_bound)
        Release(bound);
}
