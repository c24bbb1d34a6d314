// QX170 front end: module state, the operation frame, open and its twins,
// close, identify, reservation, reset and the reply table.
#include "Qx170Front.h"
#include "Qx170Run.h"

#include <cstdio>
#include <mutex>
#include <cstring>
#include <string>
#include <unistd.h>

#include "DrvMetrix.h"
#include "Qx170Link.h"
#include "services/QxReservation.h"
#include "services/QxSettings.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

// Holds the driver's one shared state and the calls that open, identify, reserve, reset and close
// the unit. Most entries trace their start, take the busy flag, check the open count, talk to the
// link, and free the flag before tracing the reply. Opens are counted: only the first reaches the
// unit and only the last close lets it go. A reservation shared between processes is taken for the
// length of an open unless the host has asked for a lasting one. Link codes pass through one table
// that yields both a reply and an error mark.
Qx170State &Qx170() {
    // Created on first use, so the references other source files bind to it at start-up work in
    // whatever order those files are initialised.
    static Qx170State state;
    return state;
}

namespace {

Qx170State &S = Qx170();

// The operation frame: busy is taken with one exchange, so two callers
// that arrive together cannot both get in.
bool EnterBusy() { return S.fBusy.exchange(1) == 0; }
// Clears the flag without asking who set it, so a call that got -11 must not come here.
// QX170_Reset uses this to end a badge operation.
void LeaveBusy() { S.fBusy.store(0); }

void Enter(const char *name, int32_t value) { TraceWrite(name, value, 1); }
int32_t Exit(const char *name, int32_t reply) {
    TraceWrite(name, reply, 2);
    return reply;
}

// Leaves *rc untouched when the host holds a lasting reservation, so the caller must set it to 0
// beforehand.
void Reserve(int32_t *rc) {
    if (!S.fUnitReserved.load())
        *rc = WmUnitReserve(&S.ReservationOwner, S.hReservationEvent, 1000);
}

// Does nothing under a lasting reservation; otherwise an open would give away what the host took
// with QX170usbReserved.
void Release() {
    if (!S.fUnitReserved.load())
        WmUnitRelease(&S.ReservationOwner, S.hReservationEvent, 0);
}

bool Starts(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// "d.dd" as hundredths.
int VersionValue(const char *v) {
    // A text that is too short or has no dot counts as 0, which is below every threshold tested in
    // FirmwareGeneration.
    if (std::strlen(v) < 4 || v[1] != '.')
        return 0;
    // "1.27" gives 100 + 20 + 7 = 127.
    return (v[0] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
}

// The lamp bytes go beside the library for the service people.
void DumpLampData(const uint8_t *bytes, size_t n) {
    // Each dump replaces the one before. If the folder is absent the open fails and the dump is
    // skipped without an error.
    std::string path = std::string(QxLibraryFolder()) + "DvkTraceImagesUV/ADvalue.bin";
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes, 1, n, f);
        std::fclose(f);
    }
}

// Firmware generation of a plain QX170 (no A4, RD or OL product id).
void FirmwareGeneration() {
    // Reading characters 0, 2 and 3 of a short version is sound because WmOpen_Qx170 zeroes the
    // buffer before the link fills it.
    const char *v = S.FwVersion;
    const int value = VersionValue(v);
    const char major = v[0], first = v[2], second = v[3];
    if (S.ByteCfg[1] & 0x04) {
        // Stays 0 when the lamp bytes cannot be read.
        S.UVADValue = 0;
        // 7.5 and up and all of 8 are generation 2, but soft shading is for 7.53 to 7.59 only:
        // 7.52 and 8.10 go without it.
        if (major == '8' || (major == '7' && first >= '5')) {
            S.UVFirmware = 2;
            if (major == '7' && first == '5' && second >= '3') {
                S.fSoftShading = 1;
                uint8_t lamp[30] = {};
                if (USB_ReadPWM_Qx170(S.QXHandle, 0x46, 1, sizeof lamp, lamp) == 0) {
                    S.UVADValue = lamp[21];
                    DumpLampData(lamp, sizeof lamp);
                }
                // Read even when the lamp read failed; the two do not depend on each other.
                ReadCompensationTables_Qx170(S.QXHandle);
            }
        } else if (value < 131) {
            // Versions below 1.31, so 1.30 lands here and 1.31 in generation 3.
            S.UVFirmware = 1;
            S.fCodelineHwOnly = 1;
        } else {
            S.UVFirmware = 3;
            // Soft shading needs 1.3x, 1.4x or 7.0x with a last digit of 2 or more. 1.32 gets the
            // tables but no lamp read, 1.42 and 7.02 get both, and 1.31 gets neither.
            const bool v13 = major == '1' && first == '3', v14 = major == '1' && first == '4',
                       v70 = major == '7' && first == '0';
            if ((v13 || v14 || v70) && second >= '2') {
                S.fSoftShading = 1;
                if (v14 || v70) {
                    uint8_t lamp[6] = {};
                    if (USB_ReadPWM_Qx170(S.QXHandle, 0x46, 1, sizeof lamp, lamp) == 0) {
                        S.UVADValue = lamp[5];
                        DumpLampData(lamp, sizeof lamp);
                    }
                }
                ReadCompensationTables_Qx170(S.QXHandle);
            }
        }
    } else if (S.ByteCfg[1] & 0x20) {
        // Looked at only when bit 0x04 is clear: 2.10 gives 1, 2.11 gives 2.
        S.fOL = value > 210 ? 2 : 1;
    } else if (major == '1' && value < 127) {
        // The limits nest: 1.24 sets all three flags, 1.25 and 1.26 only the first, 1.27 none.
        S.fCodelineHwOnly = 1;
        if (value < 125) {
            S.fDiagnosticByCfg = 1;
            S.fDoubleLeafingOld = 1;
        }
    }
}

// The link's limits from [QX170] of the settings; a key that is absent or
// not a positive number keeps the built-in limit.
void ReadLimits() {
    static const struct {
        const char *key;
        uint32_t Qx170LinkLimits::*field;
    } kKeys[] = {{"Qx170_BusyPolls", &Qx170LinkLimits::busyPolls},
                 {"Qx170_UsbEventWaitMs", &Qx170LinkLimits::lockWaitMs},
                 {"Qx170_DataStallMs", &Qx170LinkLimits::stallMs}};
    // Starts from the built-in values each time and replaces the whole set at the end, so a key
    // taken out of the settings falls back to its default at the next first open.
    Qx170LinkLimits limits;
    for (const auto &k : kKeys) {
        char value[32] = {};
        if (ReadIniValue("QX170", k.key, value, sizeof value) && IniDecimal(value) > 0)
            limits.*k.field = static_cast<uint32_t>(IniDecimal(value));
    }
    Qx170Limits() = limits;
}

int32_t OpenFront(const char *name, int reset) {
    Enter(name, 0);
    // Creates the reservation event if it is not there yet; WmOpen_Qx170 needs it to reserve the
    // unit.
    DllMain_Qx170(1);
    if (!EnterBusy())
        return Exit(name, -11);
    // Already open: only the count goes up, with no reset and no new identification. Reply 5 is a
    // success that needs its own close.
    if (S.OpenCount.load() != 0) {
        S.OpenCount.fetch_add(1);
        LeaveBusy();
        return Exit(name, 5);
    }
    // Must come before the open, whose link traffic already runs under these limits.
    ReadLimits();
    int32_t rc = WmOpen_Qx170(1, reset, 0, 1);
    LeaveBusy();
    return Exit(name, rc);
}

} // namespace

// ---- reply table ---------------------------------------------------------------

int HandCsuApiErr_Qx170(int32_t code, int32_t flags, int32_t *reply) {
    // Cut to 16 signed bits, so codes from 0x8000 up turn negative and end in the default, -2.
    const int16_t c = static_cast<int16_t>(code);
    int32_t r = 0;
    // The error mark and the reply are separate answers. Code 2 gives reply 6 without being an
    // error, while code 11 gives the positive reply 19 and is one. Callers must choose which of
    // the two they test.
    int error = 1;
    switch (c) {
    case 0: r = 0; error = 0; break;
    case 2: r = (flags & 0x20) ? 0 : 6; error = 0; break;
    case 3: r = -7; break;
    case 4: r = -4; break;
    case 5: r = -9; break;
    // Flag 4 turns this code into plain success; without it the reply is 1 and counts as an error.
    case 6:
        r = (flags & 4) ? 0 : 1;
        error = (flags & 4) ? 0 : 1;
        break;
    case 9: r = -85; break;
    case 11: r = 19; break;
    case 16: r = -66; break;
    // Never an error; flag 2 also hides the reply 7, which is what callers passing 3 get.
    case 25: r = (flags & 2) ? 0 : 7; error = 0; break;
    case 32: r = -95; break;
    // 48 becomes -348 and 54 becomes -354. 55 and 56 break the pattern and have their own lines.
    case 48: case 49: case 50: case 51: case 52: case 53: case 54: r = -(c + 300); break;
    case 55: r = -368; break;
    case 56: r = -369; break;
    case 63: r = -363; break;
    case 64: r = -201; break;
    case 65: r = -202; break;
    case 66: r = -203; break;
    case 96: case 128: r = -1; break;
    case 129: r = -3; break;
    case 131: r = -16; break;
    case 160: r = -104; break;
    case 161: r = -105; break;
    default: r = -2; break;
    }
    if (reply != nullptr)
        *reply = r;
    Qx170Trace("HandCsuApiErr_Qx170 - Error %d,  QX_Reply %d", c, r);
    return error;
}

// ---- attach ---------------------------------------------------------------------

int32_t DllMain_Qx170(int32_t reason) {
    // Only attach (1) has work to do; other reasons just succeed.
    if (reason != 1)
        return 1;
    static std::once_flag once;
    // Opens can arrive together before any busy flag is taken, so the event is created under
    // call_once.
    std::call_once(once, [] { S.hReservationEvent = QxOpenReservationEvent(kQx170ReservationGuid); });
    return 1;
}

// ---- open and close ----------------------------------------------------------------

namespace {

// Every open, failed ones too, tells the reporting library what it found.
void ReportConnect(int32_t rc) {
    DrvMetrixConnect(170, rc, S.ByteCfg, S.ProductID, S.FwVersion, S.FwDate, S.SerialNumber);
}

} // namespace

int32_t WmOpen_Qx170(int inquire, int reset, int, int) {
    // Cleared before anything can fail, so a failed open reports empty texts and not those of an
    // earlier unit.
    S.UnitModel = 0;
    std::memset(S.ByteCfg, 0, sizeof S.ByteCfg);
    std::memset(S.ProductID, 0, sizeof S.ProductID);
    std::memset(S.FwVersion, 0, sizeof S.FwVersion);
    std::memset(S.FwDate, 0, sizeof S.FwDate);
    std::memset(S.SerialNumber, 0, sizeof S.SerialNumber);
    S.UVFirmware = S.fOL = S.fDiagnosticByCfg = S.fDoubleLeafingOld = S.fPrinterHD = S.fProductOL = 0;
    S.fCodelineHwOnly = S.fA4 = S.fIdCardColour = S.fSoftShading = 0;
    // Tables of an earlier unit must not shade this one's images.
    ClearShadingTables_Qx170();
    Qx170Trace("WmOpen inizio");

    int32_t rc = 0;
    Reserve(&rc);
    // Nothing was reserved, so this way out skips Release.
    if (rc != 0) {
        ReportConnect(rc);
        return rc;
    }
    uint8_t scratch = 0;
    uint16_t usb = USB_Open_Qx170(&S.QXHandle, S.ByteCfg, S.ProductID, S.FwVersion, S.FwDate, S.SerialNumber,
                                  &scratch, inquire);
    Qx170Trace("WmOpen - USB_Open reply %d", usb);
    // With flags 0 only link code 0 maps to 0, so the block below runs for a clean open alone;
    // codes 2 and 25 also stay out of it.
    HandCsuApiErr_Qx170(usb, 0, &rc);
    Qx170Trace("WmOpen - rc %d, ProductID = %s, Versione = %s, Data_Fw = %s, SerialNumber = %s", rc, S.ProductID,
               S.FwVersion, S.FwDate, S.SerialNumber);
    if (rc == 0) {
        // The longer ids must be tested before plain "QX170", which is a prefix of "QX170_A4" and
        // "QX170_OL". An A4 unit or an unknown id keeps UnitModel 0.
        if (Starts(S.ProductID, "QX170_A4")) {
            S.fA4 = 1;
        } else if (Starts(S.ProductID, "QX170-RD")) {
            S.UnitModel = 168;
        } else if (Starts(S.ProductID, "QX170_OL")) {
            S.UnitModel = 170;
            S.fProductOL = 1;
            if (S.ByteCfg[1] & 0x20)
                S.fOL = 1;
        } else if (Starts(S.ProductID, "QX170")) {
            S.UnitModel = 170;
            FirmwareGeneration();
        }
        S.fIdCardColour = 1;
        // Both bits are needed, one in byte 0 and one in byte 2.
        if ((S.ByteCfg[0] & 0x08) && (S.ByteCfg[2] & 0x01))
            S.fPrinterHD = 1;
        // Allocated at the first open and kept across closes, so a later open reuses the buffers.
        if (S.RawFront == nullptr)
            S.RawFront = static_cast<uint8_t *>(GlobalAlloc(GPTR, kQx170RawBuffer));
        if (S.RawRear == nullptr)
            S.RawRear = static_cast<uint8_t *>(GlobalAlloc(GPTR, kQx170RawBuffer));
        if (S.RawFront == nullptr || S.RawRear == nullptr) {
            // Without its buffers the unit cannot be used: close it rather
            // than leave an open that no close would ever balance.
            rc = -1;
            USB_Close_Qx170(S.QXHandle);
        } else {
            // A failed reset changes the reply to 14 and leaves its own reply in LastReply. The
            // caller must still close the unit, because the open is counted below.
            if (reset && HandCsuApiErr_Qx170(USBQX_Reset_Qx170(S.QXHandle, '0'), 3, &S.LastReply))
                rc = 14;
            // Open, even when the reset failed.
            S.OpenCount.fetch_add(1);
        }
    }
    Release();
    ReportConnect(rc);
    return rc;
}

int32_t WmClose_Qx170() {
    int32_t reply = 0;
    // fetch_sub returns the old count, so one is taken off again to get the new one. After two
    // opens the first close goes from 2 to 1 and leaves the link alone; the second reaches 0 and
    // closes it.
    if (S.OpenCount.fetch_sub(1) - 1 <= 0) {
        HandCsuApiErr_Qx170(USB_Close_Qx170(S.QXHandle), 3, &reply);
        Release();
    }
    DrvMetrixDisconnect();
    return reply;
}

// The three opens differ only in the trace name and the reset: this one resets the unit, the next
// two leave it as they find it.
int32_t QX170_Open(HWND, HINSTANCE) { return OpenFront("QX170_Open", 1); }
int32_t QX170_OpenDiagnostica(HWND, HINSTANCE) { return OpenFront("QX170_OpenDiagnostica", 0); }
int32_t QX170usbOpenDownload(HWND, HINSTANCE) { return OpenFront("QX170usbOpenDownload", 0); }

int32_t QX170_Close(HWND) {
    Enter("QX170_Close", 0);
    if (!EnterBusy())
        return Exit("QX170_Close 1", -11);
    // Checked with the busy flag held, so no other open or close can move the count between this
    // test and the decrement.
    if (S.OpenCount.load() == 0) {
        LeaveBusy();
        return Exit("QX170_Close 4", -30);
    }
    int32_t reply = WmClose_Qx170();
    LeaveBusy();
    return Exit("QX170_Close - end", reply);
}

void Qx170ProcessDetach() {
    // A run still going is stopped and its threads joined before the
    // state they use goes away.
    Qx170StopRun();
    // The owner is kept as a process id; a reservation held by another process must survive this
    // one's exit.
    if (S.ReservationOwner == static_cast<int32_t>(getpid()))
        WmUnitRelease(&S.ReservationOwner, S.hReservationEvent, 0);
}

// ---- identify -------------------------------------------------------------------------

int32_t QX170_Identify(HWND, BYTE *cfg, char *productId, char *fwVersion, char *fwDate, char *idBytes, char *textA,
                       char *textB, char *serial, char *expansion) {
    Enter("QX170_Identify", 0);
    if (!EnterBusy())
        return Exit("QX170_Identify", -11);
    // Outputs are emptied before the open check, so a host that ignores -30 reads empty texts.
    // With -11 they are left untouched.
    for (char *b : {reinterpret_cast<char *>(cfg), productId, fwVersion, fwDate, idBytes, textA, textB, serial,
                    expansion})
        if (b != nullptr)
            b[0] = 0;
    if (S.OpenCount.load() == 0) {
        LeaveBusy();
        return Exit("QX170_Identify", -30);
    }
    // The state is cleared and read afresh, but the flags WmOpen_Qx170 derived from the version
    // are not worked out again.
    std::memset(S.ByteCfg, 0, sizeof S.ByteCfg);
    std::memset(S.ProductID, 0, sizeof S.ProductID);
    std::memset(S.FwVersion, 0, sizeof S.FwVersion);
    std::memset(S.FwDate, 0, sizeof S.FwDate);
    std::memset(S.SerialNumber, 0, sizeof S.SerialNumber);
    uint8_t b30 = 0, b31 = 0;
    char text34[11] = {}, exp1[11] = {}, exp2[11] = {}, text56[9] = {};
    int32_t reply = 0;
    const uint16_t usb = USB_Identify_Qx170(S.QXHandle, S.ByteCfg, S.ProductID, S.FwVersion, S.FwDate, &b30, &b31,
                                            S.SerialNumber, text34, exp1, exp2, text56);
    // Tests the error mark, not the reply, so code 2 still fills the outputs although the call
    // returns 6.
    if (!HandCsuApiErr_Qx170(usb, 3, &reply)) {
        // These two bits are forced whatever the unit sent, in the shared state as well as in the
        // host's copy.
        S.ByteCfg[2] |= 0x02;
        S.ByteCfg[0] &= static_cast<uint8_t>(~0x02);
        if (cfg != nullptr)
            std::memcpy(cfg, S.ByteCfg, 4);
        // No sizes are passed in, so each host buffer must have room for the whole text and its
        // NUL.
        auto put = [](char *out, const char *text) {
            if (out != nullptr)
                std::strcpy(out, text);
        };
        put(productId, S.ProductID);
        put(fwVersion, S.FwVersion);
        put(fwDate, S.FwDate);
        put(serial, S.SerialNumber);
        // Two raw bytes without a NUL; this is not a string.
        if (idBytes != nullptr) {
            idBytes[0] = static_cast<char>(b30);
            idBytes[1] = static_cast<char>(b31);
        }
        put(textA, Starts(S.ProductID, "QX170-VE") ? "" : text34);
        put(textB, text56);
        // The limit is 11 + 11 = 22: two texts of up to 10 characters, the underscore and the NUL.
        if (expansion != nullptr)
            std::snprintf(expansion, sizeof exp1 + sizeof exp2, "%s_%s", exp1, exp2);
    }
    LeaveBusy();
    return Exit("QX170_Identify", reply);
}

int32_t QX170_PeripheralStatus(HWND, BYTE *senseKey, BYTE *statusBytes) {
    Enter("QX170_PeripheralStatus", 0);
    // No busy flag: a host may ask for the status while a run holds the
    // unit; the command lock keeps its exchange apart from the run's.
    uint8_t key = 0, status[4] = {};
    uint16_t usb = USBQX_TestUnit_Qx170(S.QXHandle, 0, &key, status, nullptr, nullptr, nullptr);
    int32_t reply = 0;
    // Only a broken link makes the call fail. Other codes leave the reply at 0, and the host
    // learns the unit's condition from the sense key and status bytes.
    if (usb == kQx170ReplyWinError || usb == kQx170ReplyNoDevice)
        HandCsuApiErr_Qx170(usb, 0, &reply);
    if (senseKey != nullptr)
        *senseKey = key;
    if (statusBytes != nullptr)
        std::memcpy(statusBytes, status, 4);
    return Exit("QX170_PeripheralStatus", reply);
}

// ---- reservation ---------------------------------------------------------------------------

int32_t QX170usbReserved(HWND, int32_t timeout) {
    Enter("QX170usbReserved", timeout);
    if (!EnterBusy())
        return Exit("QX170usbReserved", -11);
    if (S.OpenCount.load() == 0) {
        LeaveBusy();
        return Exit("QX170usbReserved", -30);
    }
    // The wait happens with the busy flag held, so other entries that need the flag answer -11
    // until it ends.
    int32_t rc = WmUnitReserve(&S.ReservationOwner, S.hReservationEvent, static_cast<uint32_t>(timeout));
    // From here on Reserve and Release do nothing, and the unit stays with this host until
    // QX170usbRelease.
    if (rc == 0)
        S.fUnitReserved.store(1);
    LeaveBusy();
    return Exit("QX170usbReserved - end", rc);
}

int32_t QX170usbRelease(HWND) {
    Enter("QX170usbRelease", 0);
    if (!EnterBusy())
        return Exit("QX170usbRelease", -11);
    if (S.OpenCount.load() == 0) {
        LeaveBusy();
        return Exit("QX170usbRelease", -30);
    }
    // Calls WmUnitRelease directly because Release would do nothing while the lasting mark is set.
    // The mark goes only if the release worked.
    int32_t rc = WmUnitRelease(&S.ReservationOwner, S.hReservationEvent, 0);
    if (rc == 0)
        S.fUnitReserved.store(0);
    LeaveBusy();
    return Exit("QX170usbRelease - end", rc);
}

// ---- reset -----------------------------------------------------------------------------------

int32_t WmReset_Qx170(char type) {
    if (static_cast<uint8_t>(type) == 0x60) {
        // A forced release frees the unit whoever holds it: it is how a host
        // takes a unit back from a process that hangs on to it.
        return WmUnitRelease(&S.ReservationOwner, S.hReservationEvent, 1);
    }
    int32_t reply = 0;
    // Flags 3 include bit 2, so code 25 after a reset counts as plain success.
    HandCsuApiErr_Qx170(USBQX_Reset_Qx170(S.QXHandle, type), 3, &reply);
    return reply;
}

int32_t QX170_Reset(HWND, char type) {
    Enter("QX170_Reset", static_cast<uint8_t>(type));
    // A badge in progress is cancelled without asking for the busy flag; this path clears the flag
    // instead. The type argument is ignored and reset '0' is sent.
    if (S.fBadgeInProgress.load()) {
        // Only the process holding the reservation may cancel the badge; others get -80.
        if (!QxOwnsReservation(&S.ReservationOwner))
            return Exit("QX170_Reset", -80);
        if (S.OpenCount.load() == 0) {
            LeaveBusy();
            return -30;
        }
        S.fBadgeInProgress.store(0);
        int32_t reply = WmReset_Qx170('0');
        LeaveBusy();
        return Exit("QX170_Reset", reply);
    }
    if (!EnterBusy())
        return Exit("QX170_ResetEx", -11);
    const uint8_t t = static_cast<uint8_t>(type);
    // Checked before the open count, so a bad type gives -87 even on a closed unit.
    if (t != '0' && t != '1' && t != '2' && t != '3' && t != 0x60) {
        LeaveBusy();
        return Exit("QX170_Reset", -87);
    }
    if (S.OpenCount.load() == 0) {
        LeaveBusy();
        return Exit("QX170_Reset", -30);
    }
    uint8_t key = 0;
    // The unit is asked for its state first. Codes 3, 64, 65 and 66, which the reply table maps to
    // -7 and -201 to -203, replace the requested type with '1'.
    const uint16_t sense = USBQX_TestUnit_Qx170(S.QXHandle, 0, &key, nullptr, nullptr, nullptr, nullptr);
    if (sense == 3 || sense == 64 || sense == 65 || sense == 66)
        type = '1';
    int32_t reply = WmReset_Qx170(type);
    LeaveBusy();
    // Gives back a reservation made for a single call; a lasting one stays.
    Release();
    return Exit("QX170_Reset", reply);
}
