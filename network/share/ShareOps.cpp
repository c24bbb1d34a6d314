// The sharing client's operations, registered for model 171 when
// libQxApi.so loads.
#include "ShareClient.h"
#include "services/QxAutoDocDrivers.h"
#include "services/QxDriverTable.h"
#include "services/QxDriverWiring.h"

namespace {

using namespace qxshare;

// Binds the client's functions to two constant tables of function pointers, one for single
// operations and one for runs. The two accessors return the tables' addresses, so callers share
// static storage and must not free it.
const QxSharingOps kOps = {
    .Open = ETH_Open,
    .Close = ETH_Close,
    .Identify = ETH_Identify,
    .PeripheralStatus = ETH_PeripheralStatus,
    .Reserve = ETH_Reserve,
    .Release = ETH_Release,
    .DocHandle = ETH_DocHandle,
    .ReadCodeline = ETH_ReadCodeline,
    .ReadImage = ETH_ReadImage,
    .Reset = ETH_Reset,
    .LoadString = ETH_LoadString,
    .ConfigDoubleLeafingAndDocLength = ETH_ConfigDoubleLeafingAndDocLength,
    .ReadHistory = ETH_ReadHistory,
    .ClearHistory = ETH_ClearHistory,
};

// Both data entries point at the Numbered variants, which also report a record's place in the run.
const QxSharingRunOps kRunOps = {
    .AutoDocHandle = ETH_AutoDocHandle,
    .GetDocData = ETH_GetDocDataNumbered,
    .ShrGetDocData = ETHShr_GetDocDataNumbered,
};

} // namespace

const QxSharingOps *ShareDriverTable() { return &kOps; }
const QxSharingRunOps *ShareRunTable() { return &kRunOps; }
