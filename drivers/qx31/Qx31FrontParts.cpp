// What the front end answers in the slots no piece has filled: every piece
// answers "not built" (the drawer piece "no drawer"), except the MICR
// decoder's replies, which go to the kit's translation.  The raw-data,
// drawer and run code put their own in place with Qx31SetParts.
#include <mutex>

#include "Qx31Front.h"
#include "ReplyTranslate.h"

namespace {

constexpr int32_t kNoDrawer = -131;

// Nothing to make: the read that follows answers kQx31NotBuilt, so a
// document is not reported as a failed allocation.
int DefaultCreateInternalBuffer(uint32_t) { return 1; }
uint32_t DefaultInternalBufferSize() { return 0; }
int32_t DefaultReadImage(uint16_t, int16_t, int16_t) { return kQx31NotBuilt; }
int DefaultReadCompensationTables(uint16_t, int, int) { return 0; }
int32_t DefaultRawToDib(char, int16_t, int, int, int, HANDLE *, HANDLE *, HANDLE *) { return kQx31NotBuilt; }
const uint8_t *DefaultNoSignal() { return nullptr; }
const uint8_t *DefaultScannerTable(char, int) { return nullptr; }
int32_t DefaultDrawerStatus(int32_t *) { return kNoDrawer; }
int32_t DefaultDrawerReset(char) { return kNoDrawer; }
int32_t DefaultDrawerRelease(char *, char *) { return kNoDrawer; }

constexpr Qx31PartsOps kDefaults = {
    DefaultCreateInternalBuffer,
    DefaultInternalBufferSize,
    DefaultReadImage,
    DefaultReadCompensationTables,
    DefaultRawToDib,
    DefaultNoSignal,
    DefaultNoSignal,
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
