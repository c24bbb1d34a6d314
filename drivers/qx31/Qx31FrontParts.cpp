// The front end's own forms of the pieces built beside it: the raw stream
// of a document with its compacted E13B and CMC7 signals, the compensation
// tables as the unit sends them, no teller drawer, no automatic runs.  The
// image-building, drawer and run code put their own in place with
// Qx31SetParts; the MICR decoder's replies go to the kit's translation.
#include <cstring>
#include <mutex>
#include <vector>

#include "Qx31Front.h"
#include "Qx31Link.h"
#include "Qx31Routines.h"
#include "ReplyTranslate.h"

namespace {

// Stream blocks: E13B word, CMC7 word, then the pixel bytes.
constexpr uint32_t kBlock = 512;
constexpr uint32_t kTablePlaneBytes = 2592;
constexpr int32_t kNoDrawer = -131;

struct RawStore {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> e13b;
    std::vector<uint8_t> cmc7;
    std::vector<uint8_t> tables;
};
RawStore &Raw() {
    static RawStore raw;
    return raw;
}

int DefaultCreateInternalBuffer(uint32_t n) {
    RawStore &r = Raw();
    if (r.stream.size() == n)
        return 1;
    try {
        r.stream.assign(n, 0);
        r.e13b.assign(n / 256 + 1, 0);
        r.cmc7.assign(n / 256 + 1, 0);
    } catch (const std::bad_alloc &) {
        r.stream.clear();
        return 0;
    }
    return 1;
}

uint32_t DefaultInternalBufferSize() { return static_cast<uint32_t>(Raw().stream.size()); }

// Signal words carry two samples; empty slots (0) are dropped.
void Compact(const std::vector<uint8_t> &stream, size_t word, std::vector<uint8_t> &out) {
    std::fill(out.begin(), out.end(), 0);
    size_t k = 0;
    for (size_t b = 0; b + kBlock <= stream.size() && k + 2 < out.size(); b += kBlock)
        for (size_t i = 0; i < 2; ++i)
            if (uint8_t v = stream[b + word * 2 + i]; v != 0)
                out[k++] = v;
}

int32_t DefaultReadImage(uint16_t handle, int16_t /*scanMode*/, int16_t /*sorter*/) {
    RawStore &r = Raw();
    std::fill(r.stream.begin(), r.stream.end(), 0xAA);
    int32_t reply = 0;
    HandCsuApiErr_Qx31(
        static_cast<int16_t>(USBQX_FilmRead_Qx31(handle, r.stream.data(), static_cast<uint32_t>(r.stream.size()))),
        3, &reply);
    Compact(r.stream, 0, r.e13b);
    Compact(r.stream, 1, r.cmc7);
    return reply;
}

int DefaultReadCompensationTables(uint16_t handle, int greyUv, int colour) {
    const uint32_t size = colour ? 20736 : greyUv ? 12960 : 5184;
    std::vector<uint8_t> data(size);
    if (USB_ReadScannersData_Qx31(handle, data.data(), size) != 0)
        return 0;
    Raw().tables = std::move(data);
    return 1;
}

int32_t DefaultRawToDib(char, int16_t, int, int, int, HANDLE *, HANDLE *, HANDLE *) { return kQx31NotBuilt; }

const uint8_t *DefaultE13b() { return Raw().e13b.empty() ? nullptr : Raw().e13b.data(); }
const uint8_t *DefaultCmc7() { return Raw().cmc7.empty() ? nullptr : Raw().cmc7.data(); }

// Planes as the unit sends them: 0, 1 front grey and rear grey; the others
// follow.  Table 0/4/5 of the front are planes 0, 2, 3 when present.
const uint8_t *DefaultScannerTable(char side, int index) {
    const std::vector<uint8_t> &t = Raw().tables;
    size_t plane = side == 'B' ? 1 : index == 0 ? 0 : static_cast<size_t>(index + 1);
    if ((plane + 1) * kTablePlaneBytes > t.size())
        return nullptr;
    return t.data() + plane * kTablePlaneBytes;
}

int32_t DefaultDrawerStatus(int32_t *) { return kNoDrawer; }
int32_t DefaultDrawerReset(char) { return kNoDrawer; }
int32_t DefaultDrawerRelease(char *, char *) { return kNoDrawer; }

constexpr Qx31PartsOps kDefaults = {
    DefaultCreateInternalBuffer,
    DefaultInternalBufferSize,
    DefaultReadImage,
    DefaultReadCompensationTables,
    DefaultRawToDib,
    DefaultE13b,
    DefaultCmc7,
    DefaultScannerTable,
    DefaultDrawerStatus,
    DefaultDrawerReset,
    DefaultDrawerRelease,
    ConvertiReplyMocrDecode,
    nullptr,
    nullptr,
    nullptr,
};

Qx31PartsOps g_parts = kDefaults;
std::mutex g_partsLock;

// A member left null keeps what the slot holds, so pieces that install
// themselves at load, in whatever order, do not wipe each other's members.
template <class T>
void Take(T &slot, T given) {
    if (given != nullptr)
        slot = given;
}

} // namespace

void Qx31SetParts(const Qx31PartsOps *ops) {
    std::lock_guard<std::mutex> lock(g_partsLock);
    if (ops == nullptr) {
        g_parts = kDefaults;
        return;
    }
    Take(g_parts.createInternalBuffer, ops->createInternalBuffer);
    Take(g_parts.internalBufferSize, ops->internalBufferSize);
    Take(g_parts.readImage, ops->readImage);
    Take(g_parts.readCompensationTables, ops->readCompensationTables);
    Take(g_parts.rawToDib, ops->rawToDib);
    Take(g_parts.e13bSignal, ops->e13bSignal);
    Take(g_parts.cmc7Signal, ops->cmc7Signal);
    Take(g_parts.scannerTable, ops->scannerTable);
    Take(g_parts.drawerStatus, ops->drawerStatus);
    Take(g_parts.drawerReset, ops->drawerReset);
    Take(g_parts.drawerRelease, ops->drawerRelease);
    Take(g_parts.convertMocrReply, ops->convertMocrReply);
    Take(g_parts.autoDocHandle, ops->autoDocHandle);
    Take(g_parts.getDocData, ops->getDocData);
    Take(g_parts.wait, ops->wait);
}

const Qx31PartsOps &Qx31Parts() { return g_parts; }
