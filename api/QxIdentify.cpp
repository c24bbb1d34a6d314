// Identification, unit configuration and status: hand the caller's buffers
// to the identify and status operations of the unit's connect table (which
// also make the settings' model substitutions), decode the configuration
// and status bytes.
#include "QxIdentify.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "QxApi.h"
#include "services/QxApiState.h"
#include "QxConnect.h"
#include "services/QxDriverTable.h"
#include "QxFrame.h"
#include "QxServiceDispatch.h"
#include "services/QxConnectOps.h"
#include "services/QxLibraries.h"
#include "services/QxTrace.h"

namespace {

constexpr size_t kAnswerSize = 64;
constexpr size_t kStatusSize = 32;

bool Bit(uint8_t b, int n) { return (b >> n) & 1; }

// The identify of QXUnitIdentify: S[1..13] as the caller passed them.
QxAnswer Identify(QxFrameCall &c, HWND hWnd, char *const *S) {
    if (c.unit == nullptr)
        return QxUnhandled();
    return QxHandedCall(c.unit->connect->identify, c.netIndex, &QxSharingConnection, hWnd, S);
}

} // namespace

extern "C" QXAPI QX_Reply QXUnitIdentify(SHORT hConnect, HWND hWnd, LPSTR S1, LPSTR S2, LPSTR S3, LPSTR S4, LPSTR S5,
                                         LPSTR S6, LPSTR S7, LPSTR S8, LPSTR S9, LPSTR S10, LPSTR S11, LPSTR S12,
                                         LPSTR S13) {
    char *const S[14] = {nullptr, S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13};
    return QxFrame("QXUnitIdentify", hConnect, hConnect, [&](QxFrameCall &c) { return Identify(c, hWnd, S); });
}

extern "C" QXAPI QX_Reply QXIdentify(SHORT hConnect, HWND hWnd, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e,
                                     LPSTR f, LPSTR g) {
    TraceWrite("QXIdentify", hConnect, QX_TRACE_ENTRY);
    return QXUnitIdentify(hConnect, hWnd, a, b, c, nullptr, nullptr, nullptr, d, e, nullptr, f, g, nullptr, nullptr);
}

extern "C" QXAPI QX_Reply QXIdentifyEx(SHORT hConnect, HWND hWnd, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e,
                                       LPSTR f, LPSTR g, LPSTR h, LPSTR i, LPSTR /*ignored*/) {
    TraceWrite("QXIdentify", hConnect, QX_TRACE_ENTRY);
    return QXUnitIdentify(hConnect, hWnd, a, b, c, h, i, nullptr, d, e, nullptr, f, g, nullptr, nullptr);
}

extern "C" QXAPI QX_Reply QXUnitConfiguration(SHORT hConnect, HWND hWnd, LPBYTE Configuration, void *Features,
                                              LPSTR T1, LPSTR T2, LPSTR T3, LPSTR T4, LPSTR T5, LPSTR T6, LPSTR T7,
                                              LPSTR T8, LPSTR T9, LPSTR T10, LPSTR T11, LPSTR T12) {
    char *const T[13] = {nullptr, T1, T2, T3, T4, T5, T6, T7, T8, T9, T10, T11, T12};
    return QxFrame("QXUnitConfiguration", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        for (int i = 1; i <= 12; ++i)
            if (T[i] != nullptr)
                T[i][0] = '\0';
        int32_t size = 0;
        if (Features != nullptr) {
            memcpy(&size, Features, sizeof size);
            TraceText("QXUnitConfiguration( PeriphFeatures->Size = %d )", size);
        }
        // The driver's answer lands in a buffer of our own: identify takes the
        // same slots, S1 = the answer and S(n+1) = Tn.
        BYTE answer[kAnswerSize] = {};
        char *S[14] = {nullptr, reinterpret_cast<char *>(answer)};
        for (int i = 1; i <= 12; ++i)
            S[i + 1] = T[i];
        S[13] = nullptr;
        QxAnswer a = Identify(c, hWnd, S);
        if (a.kind != QxAnswerKind::Unhandled && a.reply != 0)
            return a;
        if (a.kind == QxAnswerKind::Unhandled)
            return a;

        // Where the four configuration bytes sit, and how they read: behind a
        // NetPod the bytes sit as for NetModel's family, but the unit's own
        // name tells the decoder.
        const QxUnitLayout &layout = QxUnitLayoutOf(c.model, c.record->NetModel);
        const QxUnitLayout &decoding = c.unit->link == QxLink::NetPod ? QxNetPodLayoutByName(T1) : layout;
        // Identify put a stand-in's 'D' in front of the bytes.
        const bool shifted =
            c.unit->link == QxLink::Local && layout.standIn != nullptr && layout.standIn().load() != 0;
        const BYTE *b = answer + (shifted ? 1 : layout.configOffset);
        if (Configuration != nullptr)
            memcpy(Configuration, b, 4);
        if (Features != nullptr) {
            // Only the bytes the caller says the record has.
            int32_t clear = size < 0 ? 0 : size > kPeriphFeaturesSize ? kPeriphFeaturesSize : size;
            // A record too small for its own Size gets nothing.
            if (clear < 4)
                clear = 0;
            memset(Features, 0, static_cast<size_t>(clear));
            if (clear >= 4)
                memcpy(Features, &size, sizeof size);
            if (decoding.configure != nullptr)
                decoding.configure(b, Features, clear);
        }
        QxTraceFeatures(b, Features, size);
        return a;
    });
}

// ---- status -------------------------------------------------------------------

namespace {

QxAnswer PeripheralStatus(QxFrameCall &c, HWND hWnd, BYTE *K, BYTE *S) {
    if (c.unit == nullptr)
        return QxUnhandled();
    return QxHandedCall(c.unit->connect->peripheralStatus, c.netIndex, &QxSharingConnection, hWnd, K, S);
}

} // namespace

void QxDecodeUnitStatus(uint16_t model, uint16_t netModel, uint8_t senseKey, const uint8_t *s, void *record,
                        int32_t size) {
    QxFieldWriter f(record, size);
    f.Set(4, senseKey);
    // Single-pass network units decode as the family behind the NetPod; the
    // QX220 and units of an unknown NetModel give the sense key only.
    for (const QxStatusBits &e : QxUnitLayoutOf(model, netModel).status) {
        if (size < e.minSize)
            continue;
        if (e.ifByte != QxStatusBits::kAlways && Bit(s[e.ifByte], e.ifBit) != e.ifSet)
            continue;
        for (int i = 0; i < e.count; ++i)
            f.Flag(e.field + 4 * i, Bit(s[e.byte], e.bit + i) != e.invert);
    }
}

extern "C" QXAPI QX_Reply QXPeripheralStatus(SHORT hConnect, HWND hWnd, LPBYTE SenseKey, LPBYTE StatusBytes) {
    return QxFrame("QXPeripheralStatus", hConnect, hConnect,
                   [&](QxFrameCall &c) { return PeripheralStatus(c, hWnd, SenseKey, StatusBytes); });
}

extern "C" QXAPI QX_Reply QXUnitStatus(SHORT hConnect, HWND hWnd, void *UnitStatus) {
    return QxFrame("QXUnitStatus", hConnect, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        BYTE senseKey = 0;
        BYTE status[kStatusSize] = {};
        QxAnswer a = PeripheralStatus(c, hWnd, &senseKey, status);
        // Flags are decoded only from bytes the unit really sent.
        if (a.kind == QxAnswerKind::Unhandled || a.reply != 0 || UnitStatus == nullptr)
            return a;
        int32_t size = 0;
        memcpy(&size, UnitStatus, sizeof size);
        QxDecodeUnitStatus(c.model, c.record->NetModel, senseKey, status, UnitStatus, size);
        return a;
    });
}

extern "C" QXAPI QX_Reply QXFontDecodeVersion(LPSTR Version, int32_t VersionSize, LPSTR FontList,
                                              int32_t FontListSize) {
    int32_t reply;
    try {
        TraceWrite("QXGetDecodeVersion", 0, QX_TRACE_ENTRY);
        using GetVersion = int32_t (*)(char *, int16_t, char *, int16_t);
        auto entry = reinterpret_cast<GetVersion>(QxLibraryEntry(QxLib::DvkDecod, "DECODE_GetVersion"));
        // The recogniser takes 16-bit sizes and reads a negative version
        // size as a large room: a size that is no room at all is refused
        // before anything is written, and a room larger than 16 bits can
        // say is the most they say.
        constexpr int32_t kNoRoom = -6; // the recogniser's "shortened"
        auto size16 = [](int32_t size) { return static_cast<int16_t>(std::min<int32_t>(size, INT16_MAX)); };
        if (entry == nullptr)
            reply = QX_LIBRARY_MISSING;
        else if (VersionSize <= 0 || FontListSize < 0)
            reply = kNoRoom;
        else
            reply = entry(Version, size16(VersionSize), FontList, size16(FontListSize));
    } catch (...) {
        reply = kReplySystemError;
    }
    TraceWrite("QXFontDecodeVersion", reply, QX_TRACE_EXIT);
    return reply;
}
