// QX31 film-read stream: internal buffers, the read with its drawer
// commands, the split into planes and signals, the compensation tables.
#include "Qx31Raw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ImgPost.h"
#include "Qx31Drawer.h"
#include "Qx31Link.h"
#include "services/QxStartup.h"
#include "Qx31Routines.h"
#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

Qx31RawBuffers g_raw;
int (*g_drawerAttached)() = nullptr;
std::string g_dumpFolder;

constexpr uint8_t kStreamFill = 0xAA;
constexpr uint8_t kSignalFill = 0x55;
constexpr int32_t kNoMemory = -1;
constexpr DWORD kDrawerBusyLimitMs = 30000;
constexpr DWORD kDrawerPollMs = 20;

void Trace(const char *format, int a, int b)
{
    if (!QxTraceIsOn())
        return;
    TraceText(format, a, b);
}

BYTE *Allocate(uint32_t bytes)
{
    // At least one byte, so that a tiny stream still has all six buffers.
    return static_cast<BYTE *>(GlobalAlloc(GPTR, bytes != 0 ? bytes : 1));
}

void Release(BYTE *&block)
{
    if (block != nullptr)
        GlobalFree(block);
    block = nullptr;
}

void ReleaseAll()
{
    Release(g_raw.stream);
    Release(g_raw.e13b);
    Release(g_raw.cmc7);
    Release(g_raw.front);
    Release(g_raw.rear);
    Release(g_raw.uv);
    g_raw.size = 0;
}

bool DrawerAttached() { return g_drawerAttached != nullptr && g_drawerAttached() != 0; }

// ---- splitting --------------------------------------------------------------------

enum class Layout { Pairs, Triples };

void SplitBlocks(Layout layout, uint32_t length, const BYTE *stream, BYTE *e13b, BYTE *cmc7, BYTE *front, BYTE *rear,
                 BYTE *uv)
{
    const uint32_t blocks = Qx31StreamBlocks(length);
    const uint32_t step = layout == Layout::Pairs ? 2 : 3;
    const uint32_t count = layout == Layout::Pairs ? kQx31PairsPerBlock : kQx31TriplesPerBlock;
    for (uint32_t b = 0; b < blocks; ++b) {
        const BYTE *block = stream + static_cast<size_t>(b) * kQx31StreamBlock;
        if (e13b != nullptr)
            std::memcpy(e13b + 2 * b, block, 2);
        if (cmc7 != nullptr)
            std::memcpy(cmc7 + 2 * b, block + 2, 2);
        const BYTE *pixels = block + 4;
        const size_t at = static_cast<size_t>(b) * count;
        for (uint32_t i = 0; i < count; ++i) {
            if (front != nullptr)
                front[at + i] = pixels[step * i];
            if (rear != nullptr)
                rear[at + i] = pixels[step * i + 1];
            if (uv != nullptr && layout == Layout::Triples)
                uv[at + i] = pixels[step * i + 2];
        }
    }
}

std::string BinFolder()
{
    std::string folder = g_dumpFolder;
    // The folder found at load, not the loader's answer per document (an
    // unload waiting for the run would hold the loader).
    if (folder.empty())
        folder = QxLibraryFolder();
    if (folder.empty())
        return "";
    return folder + "BinImage/";
}

// The dump folder when it is there, else "": looked at once for all the
// dumps of a document, which would otherwise each only fail to open.
std::string DumpFolder()
{
    struct stat st{};
    std::string folder = BinFolder();
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        folder.clear();
    return folder;
}

// Raw data of a document may hold what the customer wrote: only the owner
// reads the dumps.  No folder, no dump.
void Dump(const std::string &folder, const char *name, const BYTE *data, size_t bytes)
{
    if (data == nullptr || folder.empty())
        return;
    const std::string path = folder + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    fchmod(fd, 0600);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = write(fd, data + done, bytes - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

void DumpAndCompact(uint32_t length, uint32_t planeBytes, BYTE *e13b, BYTE *cmc7, const BYTE *front,
                    const BYTE *rear, const BYTE *uv)
{
    const uint32_t signal = Qx31SignalBytes(length);
    const std::string folder = DumpFolder();
    Dump(folder, "FrontImage.bin", front, planeBytes);
    Dump(folder, "RearImage.bin", rear, planeBytes);
    Dump(folder, "FrontImageUV.bin", uv, planeBytes);
    Dump(folder, "E13Bsignal.bin", e13b, signal);
    Dump(folder, "CMC7data.bin", cmc7, signal);
    if (e13b != nullptr) {
        const uint32_t n = CompactSignal_Qx31(e13b, signal);
        if (n != 0)
            Dump(folder, "E13Bsignal_No_Zeri.bin", e13b, n);
    }
    if (cmc7 != nullptr) {
        const uint32_t n = CompactSignal_Qx31(cmc7, signal);
        if (n != 0)
            Dump(folder, "CMC7data_No_Zeri.bin", cmc7, n);
    }
}

} // namespace

// ---- internal buffers ----------------------------------------------------------

const Qx31RawBuffers &Qx31Raw() { return g_raw; }

uint32_t Qx31StreamBytes(uint32_t n)
{
    const uint64_t rounded = (uint64_t(n) + kQx31StreamBlock - 1) / kQx31StreamBlock * kQx31StreamBlock;
    return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

int CreateInternalBuffer_Qx31(uint32_t n)
{
    if (n == g_raw.size && g_raw.stream != nullptr)
        return 1;
    // Colour makes the longest streams: nothing longer is ever allocated.
    if (n > Qx31MaxStreamLength(10))
        return 0;
    ReleaseAll();
    const uint32_t streamBytes = Qx31StreamBytes(n);
    if (streamBytes == 0 && n != 0)
        return 0;
    // The film read transfers whole 512-byte blocks: the stream buffer holds
    // them all, whatever length the unit reported.
    g_raw.stream = Allocate(streamBytes);
    // The signal decoder is handed no length and reads to the first zero:
    // one byte more than any signal keeps a zero behind the fullest one.
    g_raw.e13b = Allocate(Qx31SignalBytes(n) + 1);
    g_raw.cmc7 = Allocate(Qx31SignalBytes(n) + 1);
    g_raw.front = Allocate(Qx31PlaneBytes(n));
    g_raw.rear = Allocate(Qx31PlaneBytes(n));
    g_raw.uv = Allocate(Qx31PlaneBytes(n));
    if (!g_raw.stream || !g_raw.e13b || !g_raw.cmc7 || !g_raw.front || !g_raw.rear || !g_raw.uv) {
        ReleaseAll();
        return 0;
    }
    g_raw.size = n;
    return 1;
}

void Qx31RawForget()
{
    ReleaseAll();
    Qx31Tables() = Qx31Compensation{};
}

// ---- the read ---------------------------------------------------------------------

int32_t ReadImage_Qx31(uint16_t handle, int16_t scanMode, int16_t sorter, BYTE *stream, uint32_t length, BYTE *e13b,
                       BYTE *cmc7, BYTE *front, BYTE *rear, BYTE *uv)
{
    // The buffers are sized for the current stream length: a longer one
    // (a length the unit reported after they were made) would run past them.
    if (stream == nullptr || g_raw.stream == nullptr || length > g_raw.size)
        return kNoMemory;
    const uint32_t transfer = Qx31StreamBytes(length);

    const bool drawer = DrawerAttached() && (sorter == 0 || sorter == 1);
    int32_t reply = 0;
    if (drawer) {
        reply = TL_DrawerSortDoc();
        if (reply != 0 && reply != kQx31NoDrawer) {
            std::memset(stream, kStreamFill, transfer);
            Trace("ReadImage_Qx31() - Qx31_fTlDrawer = %d, Sorter= %d", DrawerAttached(), sorter);
            return reply;
        }
        reply = 0;
    }

    // Where nothing arrived the stream holds the fill, not the last document.
    HandCsuApiErr_Qx31(static_cast<int16_t>(USBQX_FilmReadFilled_Qx31(handle, stream, transfer, kStreamFill)), 3,
                       &reply);
    Dump(DumpFolder(), "DatiLetti.bin", stream, length);

    if (e13b != nullptr)
        std::memset(e13b, kSignalFill, Qx31SignalBytes(g_raw.size));
    if (Qx31IsColourMode(scanMode))
        SplitFilmColor_Qx31(length, stream, e13b, cmc7, front, rear, uv);
    else if (Qx31IsUvMode(scanMode))
        SplitFilmGrayUV_Qx31(length, stream, e13b, cmc7, front, rear, uv);
    else
        SplitFilmGray_Qx31(length, stream, e13b, cmc7, front, rear);

    if (drawer) {
        if (sorter == 0)
            TL_DrawerAbortCmd();
        // A drawer that stays busy must not hang the read: poll gently and
        // give up, reporting it busy.
        int32_t status;
        const DWORD start = GetTickCount();
        while ((status = TL_DrawerStatus(nullptr)) == 6 && GetTickCount() - start < kDrawerBusyLimitMs)
            Sleep(kDrawerPollMs);
        if (reply == 0 && status != kQx31NoDrawer)
            reply = status;
    }
    Trace("ReadImage_Qx31() - Qx31_fTlDrawer = %d, Sorter= %d", DrawerAttached(), sorter);
    return reply;
}

// ---- split ------------------------------------------------------------------------

uint32_t CompactSignal_Qx31(BYTE *signal, uint32_t bytes)
{
    if (signal == nullptr)
        return 0;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        if (signal[i] != 0)
            signal[kept++] = signal[i];
    if (kept != 0)
        std::memset(signal + kept, 0, bytes - kept);
    return kept;
}

namespace {

// The dumps of the colour and grey+UV splitters take 168 bytes a block.
void SplitAndDump(Layout layout, uint32_t dumpPerBlock, uint32_t length, const BYTE *stream, BYTE *e13b, BYTE *cmc7,
                  BYTE *front, BYTE *rear, BYTE *uv)
{
    if (stream == nullptr)
        return;
    SplitBlocks(layout, length, stream, e13b, cmc7, front, rear, layout == Layout::Triples ? uv : nullptr);
    DumpAndCompact(length, Qx31StreamBlocks(length) * dumpPerBlock, e13b, cmc7, front, rear, uv);
}

} // namespace

void SplitFilmGray_Qx31(uint32_t length, const BYTE *stream, BYTE *e13b, BYTE *cmc7, BYTE *front, BYTE *rear)
{
    SplitAndDump(Layout::Pairs, kQx31PairsPerBlock, length, stream, e13b, cmc7, front, rear, nullptr);
}

// Colour blocks are laid out as grey ones; the UV plane is left alone.
void SplitFilmColor_Qx31(uint32_t length, const BYTE *stream, BYTE *e13b, BYTE *cmc7, BYTE *front, BYTE *rear,
                         BYTE *uv)
{
    SplitAndDump(Layout::Pairs, kQx31TriplesPerBlock, length, stream, e13b, cmc7, front, rear, uv);
}

void SplitFilmGrayUV_Qx31(uint32_t length, const BYTE *stream, BYTE *e13b, BYTE *cmc7, BYTE *front, BYTE *rear,
                          BYTE *uv)
{
    SplitAndDump(Layout::Triples, kQx31TriplesPerBlock, length, stream, e13b, cmc7, front, rear, uv);
}

int32_t GetE13BSignal_Qx31(uint16_t /*handle*/, BYTE *out, int32_t *length)
{
    if (length == nullptr)
        return 0;
    const uint32_t limit = *length > 0 ? static_cast<uint32_t>(*length) : 0;
    const uint32_t have = g_raw.e13b != nullptr ? Qx31SignalBytes(g_raw.size) : 0;
    uint32_t n = 0;
    while (n < have && n < limit && g_raw.e13b[n] != 0)
        ++n;
    if (out != nullptr && n != 0)
        std::memcpy(out, g_raw.e13b, n);
    *length = out != nullptr ? static_cast<int32_t>(n) : 0;
    return 0;
}

const BYTE *Qx31CompactedCmc7() { return g_raw.cmc7; }

// ---- compensation tables --------------------------------------------------------

Qx31Compensation &Qx31Tables()
{
    static Qx31Compensation tables;
    return tables;
}

void Qx31PublishShadingTables()
{
    Qx31Compensation &t = Qx31Tables();
    ShadingTables &s = ImgShadingTables();
    auto plane = [&t](int i) { return ShadingPlane{t.plane[i].offset, t.plane[i].gain}; };
    s.rearGrey = plane(1);
    s.frontColour[0] = plane(2);
    s.frontColour[1] = plane(4);
    s.frontColour[2] = plane(6);
    s.rearColour[0] = plane(3);
    s.rearColour[1] = plane(5);
    s.rearColour[2] = plane(7);
    s.uvLow = plane(3);
    s.uvHigh = plane(4);
}

int ReadCompensationTables_Qx31(uint16_t handle, int greyUv, int colour)
{
    const uint32_t bytes = colour ? kQx31TablesColour : greyUv ? kQx31TablesGreyUv : kQx31TablesGrey;
    BYTE data[kQx31TablesColour] = {};
    if (USB_ReadScannersData_Qx31(handle, data, bytes) != 0) {
        Qx31Tables().valid = 0;
        return 0;
    }
    Qx31Compensation &t = Qx31Tables();
    const int planes = static_cast<int>(bytes / kQx31TablePlaneBytes);
    for (int p = 0; p < planes; ++p)
        std::memcpy(t.plane[p].raw, data + p * kQx31TablePlaneBytes, kQx31TablePlaneBytes);
    uint8_t uvLevel = 0;
    if (colour || greyUv) {
        BYTE ad[kQx31AdRecordBytes] = {};
        ReadADValues_Qx31(handle, ad, sizeof ad);
        uvLevel = ad[kQx31AdUvLevel];
    }
    for (int p = 0; p < planes; ++p) {
        Qx31CompensationPlane &pl = t.plane[p];
        for (uint32_t i = 0; i < kQx31LinePixels; ++i) {
            const uint16_t word = static_cast<uint16_t>(pl.raw[2 * i] | pl.raw[2 * i + 1] << 8);
            pl.offset[i] = static_cast<int16_t>(word & 0x7F);
            pl.gain[i] = static_cast<int16_t>(word >> 7);
            // The UV level byte belongs to the high-contrast plane of grey+UV units only.
            if (p == 4 && greyUv && !colour)
                pl.offset[i] = static_cast<int16_t>(pl.offset[i] + uvLevel);
        }
    }
    t.planes = planes;
    t.valid = 1;
    Qx31PublishShadingTables();
    return 1;
}

const uint8_t *Qx31ScannerTable(char side, int index)
{
    const Qx31Compensation &t = Qx31Tables();
    int plane;
    if (side == 'B')
        plane = 1;
    else if (index >= 0 && index <= 2)
        plane = index == 0 ? 0 : index + 1;
    else
        return nullptr;
    return plane < t.planes ? t.plane[plane].raw : nullptr;
}

// ---- hooks ------------------------------------------------------------------------

void Qx31RawSetDrawerQuery(int (*attached)()) { g_drawerAttached = attached; }

void Qx31RawSetDumpFolder(const char *folder) { g_dumpFolder = folder != nullptr ? folder : ""; }
