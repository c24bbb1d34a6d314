// Device-interface classes and the SetupAPI stand-in: the units of the
// backend, each registered under the classes of its model.
#include "QxUsb.h"
#include "UsbBackend.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

// The class identifiers are the kit's own; a unit's model decides them.
const GUID QxUsbClassQx31 = {0x5a7c3101, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x35, 0x31, 0x01}};
const GUID QxUsbClassQx120First = {0x5a7c3101, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x32, 0x31, 0x01}};
const GUID QxUsbClassQx120Second = {0x5a7c3101, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x32, 0x31, 0x02}};
const GUID QxUsbClassQx170 = {0x5a7c3101, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x32, 0x32, 0x01}};
const GUID QxUsbClassQx6xx3131 = {0x5a7c3101, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x31, 0x31, 0x01}};
const GUID QxUsbClassQx6xx3132 = {0x5a7c3101, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x31, 0x32, 0x01}};
const GUID QxUsbClassQx900 = {0x5a7c3101, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x38, 0x31, 0x01}};
const GUID QxUsbClassCommon = {0x5a7c3101, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x00, 0x00, 0x01}};
// The WinUSB identifiers differ from their kernel-driver counterparts in the first field, 3102
// against 3101 at its end, so a unit installed one way does not match the class of the other.
const GUID QxUsbClassWinUsbQx31 = {0x5a7c3102, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x35, 0x31, 0x01}};
const GUID QxUsbClassWinUsbQx120 = {0x5a7c3102, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x32, 0x31, 0x01}};
const GUID QxUsbClassWinUsbQx170 = {0x5a7c3102, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x32, 0x32, 0x01}};
const GUID QxUsbClassWinUsbQx6xx = {0x5a7c3102, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x31, 0x31, 0x01}};
const GUID QxUsbClassWinUsbCommon = {0x5a7c3102, 0x31a1, 0x4d31, {0x9e, 0x31, 0x00, 0x7d, 0x3a, 0x00, 0x00, 0x01}};
const GUID QxUsbClassHostController = {0x3abf6f2d, 0x71c4, 0x462a, {0x8a, 0x92, 0x1e, 0x68, 0x61, 0xe6, 0xaf, 0x27}};

namespace {

// A GUID is 16 bytes without padding (4 + 2 + 2 + 8), so comparing raw memory compares exactly its
// fields.
bool same(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Kernel-driver and WinUSB class of a product id; the common classes
// hold only units that the backend says are installed that way.
const GUID *kernelClassOf(uint16_t pid) {
    switch (pid) {
    case 0x3531: return &QxUsbClassQx31;
    case 0x3231: return &QxUsbClassQx120First;
    case 0x3232: return &QxUsbClassQx170;
    case 0x3131: return &QxUsbClassQx6xx3131;
    case 0x3132: return &QxUsbClassQx6xx3132;
    case 0x3831: return &QxUsbClassQx900;
    default: return nullptr;
    }
}

// Product ids 0x3132 and 0x3831 have a kernel class but none here. The null result also keeps them
// out of the common WinUSB class, because inClass tests it there.
const GUID *winUsbClassOf(uint16_t pid) {
    switch (pid) {
    case 0x3531: return &QxUsbClassWinUsbQx31;
    case 0x3231: return &QxUsbClassWinUsbQx120;
    case 0x3232: return &QxUsbClassWinUsbQx170;
    case 0x3131: return &QxUsbClassWinUsbQx6xx;
    default: return nullptr;
    }
}

// Decides membership from vendor, installation flags and product id. A commonClass unit is listed
// under the common classes instead of its model's: with product id 0x3531 and the kernel driver it
// is found under QxUsbClassCommon, not under QxUsbClassQx31. The kernel common class takes any
// product id of the vendor.
bool inClass(const qxusb::UnitDesc &u, const GUID &cls) {
    if (u.vendorId != QXUSB_VENDOR_ID) return false;
    if (u.commonClass) {
        if (u.kernelDriver && same(QxUsbClassCommon, cls)) return true;
        return u.winUsb && same(QxUsbClassWinUsbCommon, cls) && winUsbClassOf(u.productId);
    }
    // Both flags may be set, so a kernel class that does not match falls through to the WinUSB
    // test.
    if (u.kernelDriver) {
        const GUID *k = kernelClassOf(u.productId);
        if (k && same(*k, cls)) return true;
    }
    if (u.winUsb) {
        const GUID *w = winUsbClassOf(u.productId);
        if (w && same(*w, cls)) return true;
    }
    return false;
}

// A snapshot of one class, taken when the set is created. The position in paths is the interface
// index, in the backend's order, and units that come or go later do not change it.
struct DevSet {
    GUID cls;
    std::vector<std::string> paths;
};

// Guards the registry, not the contents of a set: findSet releases it before its caller uses the
// pointer, so a set must not be destroyed while another call still works on it.
std::mutex g_setsMutex;
std::set<DevSet *> g_sets;

// A handle is the DevSet's own address. It is looked up by value and not dereferenced, so null,
// INVALID_HANDLE_VALUE or a destroyed set gives null here.
DevSet *findSet(HDEVINFO set) {
    std::lock_guard<std::mutex> lock(g_setsMutex);
    auto *s = static_cast<DevSet *>(set);
    return g_sets.count(s) ? s : nullptr;
}

BOOL fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

}  // namespace

extern "C" {

BOOL QxUsbBindSetupApi(void) { return TRUE; }

// The caller owns the returned set and releases it with SetupDiDestroyDeviceInfoList. A class
// without units still yields a valid, empty set; the first enumeration then reports
// ERROR_NO_MORE_ITEMS.
HDEVINFO SetupDiGetClassDevsA(const GUID *cls, LPCSTR, HWND, DWORD flags) {
    if (!cls || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto *s = new DevSet{*cls, {}};
    // The backend is asked before the registry lock is taken, so a slow unit scan does not hold up
    // calls on other sets.
    for (const auto &u : qxusb::backend().units())
        if (inClass(u, *cls)) s->paths.push_back(u.path);
    std::lock_guard<std::mutex> lock(g_setsMutex);
    g_sets.insert(s);
    SetLastError(0);
    return s;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, void *, const GUID *cls, DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    DevSet *s = findSet(set);
    if (!s || !data || !cls) return fail(ERROR_INVALID_PARAMETER);
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return fail(ERROR_INVALID_PARAMETER);
    // A class other than the set's own reads as an empty list, not as a bad parameter, so a
    // caller's loop simply ends.
    if (!same(*cls, s->cls) || index >= s->paths.size()) return fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = *cls;
    data->Flags = 1;
    // Carries the index to SetupDiGetDeviceInterfaceDetailA, which picks the path by it; the
    // record therefore belongs with the set that filled it.
    data->Reserved = index;
    SetLastError(0);
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, void *) {
    DevSet *s = findSet(set);
    if (!s || !data || data->Reserved >= s->paths.size()) return fail(ERROR_INVALID_PARAMETER);
    const std::string &path = s->paths[data->Reserved];
    // Header, characters and terminator: a 19-character path needs the offset of DevicePath plus
    // 20.
    DWORD need = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    // Written ahead of the buffer checks, so that a first call with a null detail fails with
    // ERROR_INSUFFICIENT_BUFFER yet tells the caller how much to allocate for the second.
    if (requiredSize) *requiredSize = need;
    if (!detail) return fail(ERROR_INSUFFICIENT_BUFFER);
    // Callers may give the packed size, a four-byte cbSize plus one character, or the size with
    // the padding of this build.
    if (detail->cbSize != 5 && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return fail(ERROR_INVALID_PARAMETER);
    if (detailSize < need) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    SetLastError(0);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    std::lock_guard<std::mutex> lock(g_setsMutex);
    auto *s = static_cast<DevSet *>(set);
    // Erasing by address first means that a second destroy of the same handle fails with
    // ERROR_INVALID_HANDLE instead of deleting twice.
    if (!g_sets.erase(s)) return fail(ERROR_INVALID_HANDLE);
    delete s;
    return TRUE;
}

}  // extern "C"
