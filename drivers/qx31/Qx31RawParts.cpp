// The raw-data, image and drawer code in the front end's slots, put there
// by the kit's start-up (and by the tests that link this part).
#include "Qx31Drawer.h"
#include "Qx31Front.h"
#include "Qx31Raw.h"

namespace {

// Adapts the raw-data and drawer functions to the front end's slots. The small wrappers take the
// pointers and the size from Qx31Raw() at each call, so a slot's caller passes neither and a
// changed buffer is seen by the next call. The installer registers the drawer query first, then
// hands over the table.
uint32_t BufferSize() { return Qx31Raw().size; }

int32_t ReadIntoBuffers(uint16_t handle, int16_t scanMode, int16_t sorter)
{
    const Qx31RawBuffers &r = Qx31Raw();
    return ReadImage_Qx31(handle, scanMode, sorter, r.stream, r.size, r.e13b, r.cmc7, r.front, r.rear, r.uv);
}

int32_t DibsFromBuffers(char side, int16_t scanMode, int type, int reduce, int builderMode, HANDLE *front,
                        HANDLE *rear, HANDLE *uv)
{
    const Qx31RawBuffers &r = Qx31Raw();
    return RawToDib_Qx31(r.front, r.rear, r.uv, r.size, side, scanMode, type, reduce, builderMode, front, rear, uv);
}

const uint8_t *E13b() { return Qx31Raw().e13b; }
const uint8_t *Cmc7() { return Qx31Raw().cmc7; }

int DrawerAttached() { return Qx31().tlDrawer; }

} // namespace

void Qx31InstallRawParts()
{
    // The raw code gets a function, not a value, so tlDrawer is read when the question is asked.
    Qx31RawSetDrawerQuery(DrawerAttached);
    Qx31PartsOps ops{};
    ops.createInternalBuffer = CreateInternalBuffer_Qx31;
    ops.internalBufferSize = BufferSize;
    ops.readImage = ReadIntoBuffers;
    ops.readCompensationTables = ReadCompensationTables_Qx31;
    ops.rawToDib = DibsFromBuffers;
    ops.e13bSignal = E13b;
    ops.cmc7Signal = Cmc7;
    ops.scannerTable = Qx31ScannerTable;
    ops.drawerStatus = TL_DrawerStatus;
    ops.drawerReset = TL_DrawerReset;
    ops.drawerRelease = TL_DrawerRelease;
    Qx31SetParts(&ops);
}
