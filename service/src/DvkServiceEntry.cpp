// The eight service calls: dispatch by model code, open the unit through
// the library's own driver instance, run one routine, close it again.
#include "DvkService.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "DvkServiceInternal.h"
#include "Qx170Flash.h"
#include "Qx170Front.h"
#include "Qx31Front.h"
#include "Qx6xxRoutines.h"
#include "services/QxReplyTables.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"
#include "services/QxTraceState.h"

namespace {

// The model codes the library knows; every other one answers -1000.
enum class Model { Qx31, Qx170, Qx120, Qx120Ip, Qx6xx, Qx900, Qx120Serial, Quiet, Unknown };

// Only the low 16 bits of the code count, so 65567 (65536 + 31) also selects the QX31. The
// narrowing happens before the switch, and a code without a case, negative ones included, ends as
// Unknown.
Model ModelOf(int32_t code) {
    switch (static_cast<int16_t>(code)) {
    case 31: return Model::Qx31;
    case 170: return Model::Qx170;
    case 120: return Model::Qx120;
    case 130: return Model::Qx120Ip;
    case 602: return Model::Qx6xx;
    case 901: return Model::Qx900;
    case 121: return Model::Qx120Serial;
    // These codes are known but have no routine: each call answers them 0 without opening a unit.
    case 171:
    case 221:
    case 600:
    case 999: return Model::Quiet;
    default: return Model::Unknown;
    }
}

// Open in diagnostic mode, run, close whatever the routine answered (the
// close's own answer is dropped); an open that answers anything but 0 is
// the result and nothing runs.
template <class F>
int32_t OpenRunClose(Model m, HWND hWnd, F &&routine) {
    // Every model but the QX31 takes the QX170 branch here, in the closer and in Mapped, so
    // callers may pass only these two models.
    const int32_t open = m == Model::Qx31 ? QX31_OpenDiagnostica(hWnd, nullptr) : QX170_OpenDiagnostica(hWnd, nullptr);
    // This return comes before the closer exists, so a failed open is not followed by a close.
    if (open != 0)
        return open;
    // This library calibrates the VE variant itself: its own model code.
    if (m == Model::Qx170 && std::strncmp(Qx170().ProductID, "QX170-VE", 8) == 0)
        Qx170().UnitModel = 169;
    // The destructor closes the unit on a normal return and also when the routine throws; the
    // exception then travels on to Guard.
    struct Closer {
        Model m;
        HWND hWnd;
        ~Closer() {
            if (m == Model::Qx31)
                QX31_Close(hWnd);
            else
                QX170_Close(hWnd);
        }
    } closer{m, hWnd};
    // A VE unit already has UnitModel 169 here, which is what makes QX170usbScannerCalibration
    // take its direct path. The return value is fixed before the closer runs, so closing cannot
    // change it.
    return routine();
}

// Covers replies of the open as well as of the routine, since OpenRunClose returns either. A -30
// comes back as -30, while -1003 goes through the model's reply table.
int32_t Mapped(Model m, int32_t reply) {
    if (reply == 0)
        return 0;
    return m == Model::Qx31 ? SvcMapQx31(reply) : SvcMapQx170(reply);
}

// Stand-ins of the QX120, QX120 IP and QX900 calibrations: the library
// never opens such a unit, so their driver finds none (-30).
constexpr int32_t kNeverOpen = kSvcNotOpen;

// The QX6xx calibration command goes out on the driver's current device
// handle, which the library never set: the link finds no device.
int32_t Qx6xxCalibration(int16_t parameter) {
    // Only the low byte of the parameter is sent, and it is sent twice: 0x0102 gives the payload
    // E0 02 02 00.
    const uint8_t p = static_cast<uint8_t>(parameter);
    const uint8_t payload[4] = {0xE0, p, p, 0};
    int32_t reply = 0;
    HandCsuApiErr_Qx6xx(USBQX_SetWindow_Qx6xx(0, payload, sizeof payload, 1), 0, &reply);
    return reply;
}

// The legacy serial QX120 driver is never bound here; an unbound entry
// answers as everywhere in the kit.
constexpr int32_t kSerialQx120 = kSvcLibraryMissing;

// Must be declared before Guard is called and outlive it, so that the exit trace is written after
// the unit is closed and holds the final reply. A return that bypasses operator() would be traced
// as 0.
struct Traced {
    const char *name;
    int32_t reply = 0;
    Traced(const char *n, int32_t value) : name(n) {
        // Has to come before the first trace line, because it sets the trace mode and file.
        SvcStart();
        TraceWrite(name, value, QX_TRACE_ENTRY);
    }
    // Hands the value back unchanged, so "return t(x)" both records and returns it.
    int32_t operator()(int32_t r) {
        reply = r;
        return r;
    }
    ~Traced() { TraceWrite(name, reply, QX_TRACE_EXIT); }
};

// Nothing thrown inside crosses the C boundary: a failed allocation (or
// any other exception) answers -1, the unit closed and the flags freed on
// the way out.
template <class F>
int32_t Guard(Traced &t, F &&body) {
    try {
        // Unwinding out of the body destroys the closer inside OpenRunClose, so the unit is
        // already closed when the handler below runs.
        return body();
    } catch (...) {
        TraceText("DvkService - %s( exception )", t.name);
        return t(kSvcNoMemory);
    }
}

} // namespace

// ---- library set-up -------------------------------------------------------------------------

std::string SvcFolder() { return QxLibraryFolder(); }

void SvcStart() {
    static std::once_flag once;
    // Threads arriving during the first call wait here until the set-up is done. The folder is
    // looked at this one time, so creating it later does not switch the trace on.
    std::call_once(once, [] {
        // The library's trace lives in its own folder beside it; without
        // the folder the library writes none.
        QxTraceState &trace = QxTraceStateRef();
        // The 24 bytes held back leave room for the slash, the 19-character file name and the
        // terminator, 21 in all, within QX_TRACE_PATH_MAX.
        char folder[QX_TRACE_PATH_MAX - 24];
        std::snprintf(folder, sizeof folder, "%s%s", QxLibraryFolder(), "DvkServiceTrace");
        const DWORD attributes = GetFileAttributesA(folder);
        // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would accept a
        // missing folder.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // The path is filled in before the mode is stored, so whoever sees file mode finds a
            // complete path.
            std::snprintf(trace.traceFile, sizeof trace.traceFile, "%s/%s", folder, "DvkServiceTrace.txt");
            trace.mode.store(QX_TRACE_FILE);
        } else {
            trace.mode.store(QX_TRACE_OFF);
        }
    });
}

// The limit is exclusive: -1002 and any positive reply pass through, -1003 is the first code
// converted.
int32_t SvcMapQx31(int32_t reply) { return reply > -1003 ? reply : ConvertiReply_Qx31(reply); }
int32_t SvcMapQx170(int32_t reply) { return reply > -1003 ? reply : ConvertiReply_Qx170(reply); }

// ---- the calls --------------------------------------------------------------------------------

extern "C" DVKSERVICE_API int32_t DvkScannerCalibration(int32_t model, HWND hWnd, int32_t parameter) {
    SvcStart();
    TraceWrite("DvkScannerCalibration", 0, QX_TRACE_ENTRY);
    // The -1 means "no extra value": the QX170 routine then skips the command it would otherwise
    // send ahead of a calibration with parameter 1. The parameter is cut to 16 bits, so 65537
    // arrives as 1.
    return DvkScannerCalibration2(model, hWnd, static_cast<int16_t>(parameter), -1);
}

extern "C" DVKSERVICE_API int32_t DvkScannerCalibration2(int32_t model, HWND hWnd, int16_t parameter,
                                                         int16_t extra) {
    Traced t("DvkScannerCalibration2", parameter);
    return Guard(t, [&]() -> int32_t {
        const Model m = ModelOf(model);
        switch (m) {
        case Model::Qx31:
            return t(Mapped(m, OpenRunClose(m, hWnd, [&] { return SvcQx31ScannerCalibration(hWnd, parameter); })));
        case Model::Qx170:
            return t(Mapped(m, OpenRunClose(m, hWnd, [&] { return QX170usbScannerCalibration(hWnd, parameter, extra); })));
        case Model::Qx120:
        case Model::Qx120Ip: return t(ConvertiReply_Qx120(kNeverOpen));
        case Model::Qx900: return t(ConvertiReply_Qx900(kNeverOpen));
        case Model::Qx6xx: {
            const int32_t r = Qx6xxCalibration(parameter);
            return t(r == 0 ? 0 : ConvertiReply_Qx6xx(r));
        }
        case Model::Qx120Serial: return t(kSerialQx120);
        case Model::Quiet: return t(0);
        case Model::Unknown: break;
        }
        return t(kSvcNoModel);
    });
}

extern "C" DVKSERVICE_API int32_t QxCISCompensation(int32_t model, HWND hWnd, int16_t selector, HANDLE firstImage,
                                                    HANDLE secondImage, int32_t lot) {
    SvcStart();
    TraceWrite("QxCISCompensation", 0, QX_TRACE_ENTRY);
    // Zero is passed for all four levels; the exit trace comes from the extended call.
    return QxCISCompensationEx(model, hWnd, selector, firstImage, secondImage, lot, 0, 0, 0, 0);
}

extern "C" DVKSERVICE_API int32_t QxCISCompensationEx(int32_t model, HWND hWnd, int16_t selector,
                                                      HANDLE firstImage, HANDLE secondImage, int32_t lot,
                                                      int16_t grey, int16_t red, int16_t green, int16_t blue) {
    Traced t("QxCISCompensationEx", 0);
    return Guard(t, [&]() -> int32_t {
        const Model m = ModelOf(model);
        switch (m) {
        case Model::Qx31:
            return t(Mapped(m, OpenRunClose(m, hWnd, [&] {
                                // The QX31 routine takes neither the lot nor the four levels; they
                                // are dropped for this model.
                                return QX31usbCISCompensation(hWnd, selector, firstImage, secondImage);
                            })));
        case Model::Qx170:
            return t(Mapped(m, OpenRunClose(m, hWnd, [&] {
                                return QX170usbCISCompensation(hWnd, selector, firstImage, secondImage, lot, grey, red,
                                                               green, blue);
                            })));
        case Model::Unknown: return t(kSvcNoModel);
        default: return t(0);
        }
    });
}

extern "C" DVKSERVICE_API int32_t QXReadFlashScannerData(int32_t model, char side, int16_t table,
                                                         uint16_t *subtractors, uint16_t *multipliers) {
    // The cast keeps a side character of 0x80 or above from being traced as a negative number.
    Traced t("QXReadFlashScannerData", static_cast<uint8_t>(side));
    return Guard(t, [&]() -> int32_t {
        const Model m = ModelOf(model);
        switch (m) {
        case Model::Qx170:
            return t(Mapped(m, OpenRunClose(m, nullptr, [&] {
                                return QX170usbReadFlashScannerData(side, table, subtractors, multipliers);
                            })));
        // A QX6xx answers -1000 here, but 0 in the write call.
        case Model::Qx6xx:
        case Model::Unknown: return t(kSvcNoModel);
        // Both arrays stay untouched here, so a reply of 0 proves that tables were read only for a
        // QX170.
        default: return t(0);
        }
    });
}

extern "C" DVKSERVICE_API int32_t QXWriteFlashScannerData(int32_t model, char side, int16_t table,
                                                          uint16_t *subtractors, uint16_t *multipliers,
                                                          const char *tableFile) {
    Traced t("QXWriteFlashScannerData", 0);
    return Guard(t, [&]() -> int32_t {
        const Model m = ModelOf(model);
        switch (m) {
        case Model::Qx170:
            return t(Mapped(m, OpenRunClose(m, nullptr, [&] {
                                return QX170usbWriteFlashScannerData(side, table, subtractors, multipliers, tableFile);
                            })));
        case Model::Unknown: return t(kSvcNoModel);
        // Nothing is written for these models, although the answer is 0.
        default: return t(0);
        }
    });
}

extern "C" DVKSERVICE_API int32_t QXSendTestCommand(int32_t model, uint8_t command, const uint16_t *words,
                                                    int16_t count) {
    Traced t("QXSendTestCommand", command);
    return Guard(t, [&]() -> int32_t {
        const Model m = ModelOf(model);
        switch (m) {
        case Model::Qx170:
            // Mapped is left out for both test commands: the caller gets the routine's or the
            // open's reply as it is, even at -1003 or below.
            return t(OpenRunClose(m, nullptr, [&] { return QX170usbSendTestCommand(command, words, count); }));
        case Model::Unknown: return t(kSvcNoModel);
        default: return t(0);
        }
    });
}

extern "C" DVKSERVICE_API int32_t QXReadDataTestCommand(int32_t model, uint8_t tag, uint8_t *buffer,
                                                        uint16_t *size) {
    Traced t("QXReadDataTestCommand", tag);
    return Guard(t, [&]() -> int32_t {
        const Model m = ModelOf(model);
        switch (m) {
        case Model::Qx170:
            // On entry *size is the buffer's capacity, on success the bytes delivered: with 100
            // given and 260 pending, 100 are read. With nothing pending the reply is 0 and *size
            // keeps its old value.
            return t(OpenRunClose(m, nullptr, [&] { return QX170usbReadDataTestCommand(tag, buffer, size); }));
        case Model::Unknown: return t(kSvcNoModel);
        default: return t(0);
        }
    });
}
