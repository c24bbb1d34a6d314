// Finding a unit and opening its pipes: the kernel-driver path, the
// WinUSB path and the QX900 walk.
#include "QxUsb.h"
#include "UsbBackend.h"
#include "UsbHandles.h"
#include "UsbTrace.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Module-wide path buffers, as the drivers expect; opens are serialised
// by the drivers.
char g_kernelPath[QXUSB_PATH_SIZE];
char g_winUsbPath[QXUSB_PATH_SIZE];
// 0 means no QX900 could be mapped, 1 and 2 name its two pipe layouts. Each walk of
// EnumerateHostControllers_Qx900 sets it anew.
WORD fUSBComponent = 0;
// The QX900 whose layout decided the mapping: its pipes are the ones opened.
std::string g_qx900Path;

constexpr const char kPipeSeparator = '/';
// Room kept after a device path for the separator and "PIPE0n".
constexpr size_t kPipeSuffix = 1 + 6;

// Both lists are tried in order, the unit's own classes before the common one. A null ends the
// kernel list; a null first winUsb entry means the unit has no WinUSB path.
struct IdentityClasses {
    const char *id;
    const GUID *kernel[3];
    const GUID *winUsb[2];
};

const IdentityClasses kClasses[] = {
    {QXUSB_ID_QX31, {&QxUsbClassQx31, &QxUsbClassCommon, nullptr}, {&QxUsbClassWinUsbQx31, &QxUsbClassWinUsbCommon}},
    {QXUSB_ID_QX120,
     {&QxUsbClassQx120First, &QxUsbClassQx120Second, &QxUsbClassCommon},
     {&QxUsbClassWinUsbQx120, &QxUsbClassWinUsbCommon}},
    {QXUSB_ID_QX170, {&QxUsbClassQx170, &QxUsbClassCommon, nullptr}, {&QxUsbClassWinUsbQx170, &QxUsbClassWinUsbCommon}},
    {QXUSB_ID_QX6XX_A,
     {&QxUsbClassQx6xx3131, &QxUsbClassCommon, nullptr},
     {&QxUsbClassWinUsbQx6xx, &QxUsbClassWinUsbCommon}},
    {QXUSB_ID_QX6XX_B, {&QxUsbClassQx6xx3132, &QxUsbClassCommon, nullptr}, {nullptr, nullptr}},
};

const IdentityClasses *classesOf(LPCSTR unitId) {
    if (!unitId) return nullptr;
    for (const auto &c : kClasses)
        if (std::strcmp(c.id, unitId) == 0) return &c;
    return nullptr;
}

// A null or empty id matches nothing; without that test strstr would find an empty id in any path.
bool contains(const char *path, const char *id) { return path && id && *id && std::strstr(path, id) != nullptr; }

// CreateFile of a device path: "<interface path>" or "<interface path>/PIPE0n".
HANDLE openPath(const char *path, bool overlapped) {
    std::string p(path);
    // Stays -1 for a path without a pipe suffix, which then opens as a device file.
    int pipe = -1;
    // "x/PIPE02" is 8 long: the separator is at 8 - 7 = 1, "PIPE0" starts at 2, and the last
    // character gives pipe 2. The path is then cut to "x", which is what the backend knows.
    if (p.size() > kPipeSuffix && p[p.size() - kPipeSuffix] == kPipeSeparator &&
        p.compare(p.size() - 6, 5, "PIPE0") == 0 && p.back() >= '0' && p.back() <= '9') {
        pipe = p.back() - '0';
        p.resize(p.size() - kPipeSuffix);
    }
    DWORD err = ERROR_FILE_NOT_FOUND;
    auto conn = qxusb::backend().open(p, &err);
    if (!conn) {
        // A failed open leaves a nonzero last error, even if the backend reported 0.
        SetLastError(err ? err : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (pipe < 0) {
        SetLastError(0);
        return qxusb::openDeviceFile(std::move(conn));
    }
    // The kernel driver names the pipes by the interface's endpoint order;
    // a pipe that the interface lacks does not exist.
    const auto &eps = conn->endpoints();
    if (static_cast<size_t>(pipe) >= eps.size()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Read before the move, since eps refers into the connection.
    uint8_t ep = eps[pipe];
    SetLastError(0);
    return qxusb::openPipeHandle(std::move(conn), ep, overlapped);
}

// Accepts null and INVALID_HANDLE_VALUE, so it can be used on a member that was not opened.
void closeMember(HANDLE &h) {
    if (h && h != INVALID_HANDLE_VALUE) QxUsbCloseHandle(h);
    h = nullptr;
}

// The first present, openable interface of the class whose path holds
// unitId (any when NULL), left open.  Only paths that fit the buffer with
// a pipe suffix are taken.
HANDLE openFirstInterface(const GUID *cls, LPCSTR unitId, LPSTR path) {
    HDEVINFO set = SetupDiGetClassDevsA(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        // SetupAPI requires the size to be set before the call.
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, cls, index, &data)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
            continue;
        }
        // A local buffer, so the caller's path changes only when an interface is chosen.
        char candidate[QXUSB_PATH_SIZE];
        HANDLE h = OpenUsbInterfacePath(set, &data, candidate);
        // An interface that cannot be opened is passed over, so that a later one can still serve.
        if (h == INVALID_HANDLE_VALUE) continue;
        if (unitId && !contains(candidate, unitId)) {
            // It was opened only to get its path; another unit's interface must not stay open.
            QxUsbCloseHandle(h);
            continue;
        }
        std::strcpy(path, candidate);
        SetupDiDestroyDeviceInfoList(set);
        return h;
    }
    SetupDiDestroyDeviceInfoList(set);
    // Set after the list is destroyed, so that the cleanup cannot replace it.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// The buffer goes in with the device path and comes out with the full pipe path, which the caller
// can trace. It must hold QXUSB_PATH_SIZE characters.
HANDLE openPipe(LPCSTR pipeName, LPCSTR unitId, bool overlapped, char *buffer, const char *traceName) {
    std::string full = std::string(buffer) + kPipeSeparator + pipeName;
    // A length equal to the size is refused too, because the terminator needs a place.
    if (full.size() >= QXUSB_PATH_SIZE) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return INVALID_HANDLE_VALUE;
    }
    std::strcpy(buffer, full.c_str());
    (void)unitId;
    (void)traceName;
    return openPath(buffer, overlapped);
}

}  // namespace

extern "C" {

HANDLE OpenUsbInterfacePath(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, LPSTR path) {
    DWORD need = 0;
    // This first call only asks for the size; it gives no detail, and need tells how much to
    // allocate.
    SetupDiGetDeviceInterfaceDetailA(set, data, nullptr, 0, &need, nullptr);
    if (need == 0) return INVALID_HANDLE_VALUE;
    auto *detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(std::calloc(1, need));
    if (!detail) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // The fixed part of the ANSI structure, a four-byte size and one character; not the allocated
    // size.
    detail->cbSize = 5;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (SetupDiGetDeviceInterfaceDetailA(set, data, detail, need, nullptr, nullptr)) {
        // A path that cannot take a pipe suffix in the buffer is never copied.
        if (std::strlen(detail->DevicePath) + kPipeSuffix < QXUSB_PATH_SIZE) {
            std::strcpy(path, detail->DevicePath);
            h = openPath(path, false);
        } else {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
        }
    }
    std::free(detail);
    return h;
}

HANDLE OpenUsbInterfaceByGuid(const GUID *cls, LPSTR path) { return openFirstInterface(cls, nullptr, path); }

// Tells whether a matching interface is present and can be opened now. It is closed again at once,
// and only its path is kept for the caller.
int GetUsbDeviceFileNameFor(const GUID *cls, LPCSTR unitId, LPSTR path) {
    if (!cls || !path) return 0;
    HANDLE h = openFirstInterface(cls, unitId, path);
    if (h == INVALID_HANDLE_VALUE) return 0;
    QxUsbCloseHandle(h);
    return 1;
}

int GetUsbDeviceFileName(const GUID *cls, LPSTR path) { return GetUsbDeviceFileNameFor(cls, nullptr, path); }

// Searches the bus afresh on each call, so each pipe gets a connection of its own. The unit id
// must be one of the table's, compared as a whole.
HANDLE open_file(LPCSTR pipeName, LPCSTR unitId, BOOL overlapped) {
    const IdentityClasses *ic = classesOf(unitId);
    if (!ic || !pipeName) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    bool found = false;
    for (const GUID *cls : ic->kernel) {
        if (!cls) break;
        // Only an interface of the wanted unit: another scanner earlier in
        // the same class must not hide it.
        if (GetUsbDeviceFileNameFor(cls, unitId, g_kernelPath)) {
            found = true;
            break;
        }
    }
    if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    qxusb::trace("open_file - UnitID = %s, error %ld", unitId, static_cast<long>(GetLastError()));
    if (!contains(g_kernelPath, unitId)) return INVALID_HANDLE_VALUE;
    std::string full = std::string(g_kernelPath) + kPipeSeparator + pipeName;
    if (full.size() >= QXUSB_PATH_SIZE) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return INVALID_HANDLE_VALUE;
    }
    // From here the buffer holds the pipe path. The next call writes a device path over it, so
    // suffixes do not pile up.
    std::strcpy(g_kernelPath, full.c_str());
    qxusb::trace("open_file - completeDeviceName = %s, error %ld", g_kernelPath, static_cast<long>(GetLastError()));
    HANDLE h = openPath(g_kernelPath, overlapped != FALSE);
    // Saved because tracing may change the last error, and put back before the return.
    DWORD err = GetLastError();
    qxusb::trace("open_file - handle %#p - reply %d", h, static_cast<int>(err));
    SetLastError(err);
    return h;
}

WORD OpenUnitPipes(QxUsbPipeBlock *device, LPCSTR unitId, BOOL syncData) {
    if (!device) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return QXUSB_NOT_OPENED;
    }
    // Paired with the names by index: Read1 takes the status pipe, Write the command pipe and
    // Read2 the data pipe.
    HANDLE *members[3] = {&device->Read1, &device->Write, &device->Read2};
    const char *names[3] = {QXUSB_PIPE_STATUS, QXUSB_PIPE_COMMAND, QXUSB_PIPE_DATA};
    for (int i = 0; i < 3; ++i) {
        // Only the data pipe is opened overlapped, and only if the caller did not ask for
        // synchronous data.
        bool overlapped = (i == 2) && !syncData;
        HANDLE h = open_file(names[i], unitId, overlapped);
        if (h == INVALID_HANDLE_VALUE) {
            // Taken before the members are closed, because a successful close sets the last error
            // to 0.
            DWORD err = GetLastError();
            *members[i] = nullptr;
            // If the data pipe fails, Write and then Read1 are closed and all three members end
            // null. Members after the failing one are not touched.
            for (int j = i - 1; j >= 0; --j) closeMember(*members[j]);
            SetLastError(err ? err : ERROR_FILE_NOT_FOUND);
            return QXUSB_NOT_OPENED;
        }
        *members[i] = h;
    }
    SetLastError(0);
    return QXUSB_OK;
}

// The answer is 1 when the class has an interface at all, even if none matches unitId, so the
// caller must check the path itself. If several match, the last one is copied.
int GetDevicePath(LPCSTR unitId, const GUID *cls, LPSTR path, DWORD length) {
    if (!cls || !path || length == 0) return 0;
    HDEVINFO set = SetupDiGetClassDevsA(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    DWORD count = 0;
    // Counts the interfaces first, so that the loop below has a fixed bound.
    for (;; ++count) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, cls, count, &data)) break;
    }
    qxusb::trace("GetDevicePath( nMemberIndex = %d )", static_cast<int>(count));
    int answer = count > 0 ? 1 : 0;
    for (DWORD index = 0; index < count; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, cls, index, &data)) break;
        DWORD need = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &need, nullptr);
        auto *detail = need ? static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(std::calloc(1, need)) : nullptr;
        if (!detail) {
            // An interface without readable detail ends the search as a failure, even if an
            // earlier one matched.
            answer = 0;
            break;
        }
        detail->cbSize = 5;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, need, nullptr, nullptr)) {
            std::free(detail);
            answer = 0;
            break;
        }
        qxusb::trace("GetDevicePath( DevicePath = %s )", detail->DevicePath);
        if (contains(detail->DevicePath, unitId)) {
            // length includes the terminator: with 10, a path of 9 characters fits and one of 10
            // does not.
            if (std::strlen(detail->DevicePath) >= length) {
                // A path that does not fit ends the search.
                std::free(detail);
                answer = 0;
                break;
            }
            std::strcpy(path, detail->DevicePath);
        }
        std::free(detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    return answer;
}

WORD WinUsb_EnumerateHostControllers(QxUsbPipeBlock *device, LPCSTR unitId, int) {
    qxusb::trace("WinUsb_EnumerateHostControllers( UnitID = %s )", unitId ? unitId : "");
    WORD reply = QXUSB_NOT_OPENED;
    const IdentityClasses *ic = classesOf(unitId);
    if (device && ic && ic->winUsb[0]) {
        int found = GetDevicePath(unitId, ic->winUsb[0], g_winUsbPath, QXUSB_PATH_SIZE - 1);
        // The common class is asked only when the unit's own class gave 0.
        if (!found) found = GetDevicePath(unitId, ic->winUsb[1], g_winUsbPath, QXUSB_PATH_SIZE - 1);
        HANDLE file = INVALID_HANDLE_VALUE;
        // Needed because GetDevicePath can answer 1 without having copied a path of this unit.
        if (found && contains(g_winUsbPath, unitId)) file = openPath(g_winUsbPath, true);
        if (file != INVALID_HANDLE_VALUE) {
            device->WinUsbFile = file;
            HANDLE iface = nullptr;
            USB_INTERFACE_DESCRIPTOR desc{};
            bool ok = WinUsb_Initialize(file, &iface) && WinUsb_QueryInterfaceSettings(iface, 0, &desc) &&
                      desc.bNumEndpoints >= 3;
            HANDLE ids[3] = {};
            for (UCHAR i = 0; ok && i < 3; ++i) {
                WINUSB_PIPE_INFORMATION info{};
                ok = WinUsb_QueryPipe(iface, 0, i, &info);
                // Read1, Write and Read2 receive endpoint addresses here, not open handles: 0x82
                // is stored as the handle value 0x82. They serve as pipe ids for the WinUSB calls
                // on WinUsbHandle and must not be closed.
                ids[i] = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(info.PipeId));
            }
            if (ok) {
                device->WinUsbHandle = iface;
                device->Read1 = ids[0];
                device->Write = ids[1];
                device->Read2 = ids[2];
                reply = QXUSB_OK;
            } else {
                // Nothing stays open after a failed initialise or a unit
                // with too few pipes.
                DWORD err = GetLastError();
                // The interface goes before the file it was made from, and err is already saved
                // because both calls reset the last error.
                if (iface) WinUsb_Free(iface);
                QxUsbCloseHandle(file);
                device->WinUsbFile = nullptr;
                device->WinUsbHandle = nullptr;
                // With too few pipes each call succeeded and err is 0, so a general failure is
                // reported instead.
                SetLastError(err ? err : ERROR_GEN_FAILURE);
            }
        }
    }
    qxusb::trace("WinUsb_EnumerateHostControllers( devicePath = %s )", g_winUsbPath);
    qxusb::trace("WinUsb_EnumerateHostControllers( Reply = %d )", reply);
    return reply;
}

HANDLE open_file_Qx900(LPCSTR pipeName, BOOL overlapped) {
    char path[QXUSB_PATH_SIZE] = {};
    if (!pipeName) return INVALID_HANDLE_VALUE;
    // With two QX900 on the bus, the one the walk mapped, not merely the
    // first of the class.
    const char *want = g_qx900Path.empty() ? QXUSB_ID_QX900 : g_qx900Path.c_str();
    // The class of the QX900 itself is tried first, then the common one.
    if (!GetUsbDeviceFileNameFor(&QxUsbClassQx900, want, path) &&
        !GetUsbDeviceFileNameFor(&QxUsbClassCommon, want, path)) {
        qxusb::trace("Failed to GetUsbDeviceFileName, error = %d", static_cast<int>(GetLastError()));
        return INVALID_HANDLE_VALUE;
    }
    if (!contains(path, QXUSB_ID_QX900)) {
        qxusb::trace("open_file - QX900 not found, completeDeviceName = %s", path);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = openPipe(pipeName, QXUSB_ID_QX900, overlapped != FALSE, path, "open_file_Qx900");
    // Saved before the traces, which may change it.
    DWORD err = GetLastError();
    qxusb::trace("completeDeviceName = (%s) %ld", path, static_cast<long>(err));
    if (h == INVALID_HANDLE_VALUE)
        qxusb::trace("Failed to open (%s) = %d", path, static_cast<int>(err));
    else
        qxusb::trace("Opened successfully.");
    SetLastError(err);
    return h;
}

WORD EnumerateHostControllers_Qx900(QxUsbPipeBlock *device, LPCSTR, BOOL syncData) {
    fUSBComponent = 0;
    g_qx900Path.clear();
    for (const auto &u : qxusb::backend().units()) {
        // Only the QX900 product id takes part in the walk.
        if (u.vendorId != QXUSB_VENDOR_ID || u.productId != 0x3831) continue;
        // The loop does not stop at a match, so with several units the last one decides both the
        // path and the layout, and the two belong together.
        g_qx900Path = u.path;
        // A unit with fewer than three pipes cannot be mapped at all.
        if (u.endpoints.size() < 3)
            fUSBComponent = 0;
        else if (u.endpoints[0] == 0x82 && u.endpoints[1] == 0x06 && u.endpoints[2] == 0x88)
            fUSBComponent = 1;
        else
            fUSBComponent = 2;
    }
    qxusb::trace("EnumerateHostControllers_Qx900 -*-*-*-*- fUSBComponent = %d", fUSBComponent);
    // Tested after the walk, so a call with a null device still refreshes the layout and the path.
    if (!device || fUSBComponent == 0) return QXUSB_NOT_OPENED;
    const char *order[3];
    // The two layouts swap the names opened for Read1 and Read2; Write takes the command pipe in
    // both.
    if (fUSBComponent == 1) {
        order[0] = QXUSB_PIPE_DATA;
        order[1] = QXUSB_PIPE_COMMAND;
        order[2] = QXUSB_PIPE_STATUS;
    } else {
        order[0] = QXUSB_PIPE_STATUS;
        order[1] = QXUSB_PIPE_COMMAND;
        order[2] = QXUSB_PIPE_DATA;
    }
    HANDLE *members[3] = {&device->Read1, &device->Write, &device->Read2};
    for (int i = 0; i < 3; ++i) {
        // Index 2 is Read2 in either layout, so Read2 is the one that may be overlapped, whichever
        // pipe it gets.
        HANDLE h = open_file_Qx900(order[i], i == 2 && !syncData);
        if (h == INVALID_HANDLE_VALUE) {
            *members[i] = nullptr;
            // Pipes opened before the failure are closed in reverse order, so no handle of this
            // call stays open.
            for (int j = i - 1; j >= 0; --j) closeMember(*members[j]);
            return QXUSB_NOT_OPENED;
        }
        *members[i] = h;
    }
    return QXUSB_OK;
}

// Gives the result of the last walk, or 0 before the first.
WORD QxUsbQx900Component(void) { return fUSBComponent; }

}  // extern "C"
