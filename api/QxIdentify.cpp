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

// Writes the 32-bit fields of a caller's record, never beyond its Size.
class FieldWriter {
public:
    FieldWriter(void *record, int32_t size) : bytes_(static_cast<uint8_t *>(record)), size_(size < 0 ? 0 : size) {}
    void Set(int32_t offset, int32_t value) {
        if (offset + 4 <= size_)
            memcpy(bytes_ + offset, &value, sizeof value);
    }
    void Flag(int32_t offset, bool value) { Set(offset, value ? 1 : 0); }
    int32_t size() const { return size_; }

private:
    uint8_t *bytes_;
    int32_t size_;
};

// Offsets of PeriphFeatures.
enum Feature : int32_t {
    MICR_Reader = 4,
    CMC7_Reader_only = 8,
    E13B_Reader_only = 12,
    Scanner_Front = 16,
    Scanner_Rear = 20,
    InkJet_Printer = 24,
    InkJet_HD_Printer_4_lines = 28,
    Feeder = 32,
    Double_Leafing_sensor = 36,
    Voiding_Front_Stamp = 40,
    Voiding_Rear_Stamp = 44,
    No_Blanks = 48,
    Badge_Track123 = 52,
    Badge_Track12 = 56,
    Badge_Track23 = 60,
    OCR_Reader = 64,
    Sorters_Nr = 68,
    Module_Encoder = 72,
    Process_Card = 76,
    Capacitor = 80,
    Scanner_UltraViolet = 84,
    Scanner_Color = 88,
    Hight_Speed = 92,
    Feeder_Motorized = 96,
    Feeder_Electromagnet = 100,
    ID_Card_Color = 104,
    Ink_Detector = 124,
    QX170_Extra_Feature = 128,
};

void TraceBytes(const char *name, const uint8_t *b) {
    TraceText("%s( b0 = %#x, b1 = %#x, b2 = %#x, b3 = %#x )", name, b[0], b[1], b[2], b[3]);
}

bool StartsWith(const char *text, const char *prefix) {
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

// ---- configuration decoders ----------------------------------------------

void SetConfiguration_Qx31(const uint8_t *b, void *features, int32_t size) {
    TraceBytes("SetConfiguration_Qx31", b);
    FieldWriter f(features, size);
    f.Flag(MICR_Reader, Bit(b[0], 0));
    f.Flag(Process_Card, Bit(b[0], 1));
    f.Flag(Double_Leafing_sensor, Bit(b[0], 2));
    f.Flag(InkJet_Printer, Bit(b[0], 3));
    f.Flag(Capacitor, Bit(b[0], 4));
    f.Flag(Voiding_Front_Stamp, Bit(b[0], 5));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 1));
    f.Flag(Badge_Track12, Bit(b[1], 2));
    f.Flag(Badge_Track23, Bit(b[1], 3));
    f.Flag(Badge_Track123, Bit(b[1], 4));
    f.Flag(Scanner_UltraViolet, Bit(b[2], 0));
    f.Flag(Scanner_Color, Bit(b[2], 1));
    f.Flag(Ink_Detector, Bit(b[2], 2));
}

void SetConfiguration_Qx120(const uint8_t *b, void *features, int32_t size) {
    TraceBytes("SetConfiguration_Qx120", b);
    FieldWriter f(features, size);
    f.Flag(MICR_Reader, Bit(b[0], 0));
    f.Flag(OCR_Reader, Bit(b[0], 1));
    f.Flag(InkJet_Printer, Bit(b[0], 3));
    f.Flag(Feeder, Bit(b[0], 4));
    f.Flag(Voiding_Front_Stamp, Bit(b[0], 5));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 1));
    if (Bit(b[1], 2)) {
        if (Bit(b[1], 4))
            f.Flag(Badge_Track123, true);
        else if (Bit(b[1], 3))
            f.Flag(Badge_Track12, true);
        else
            f.Flag(Badge_Track23, true);
    }
    f.Flag(Ink_Detector, Bit(b[1], 5));
}

void SetConfiguration_Qx170(const uint8_t *b, void *features, int32_t size) {
    TraceBytes("SetConfiguration_Qx170", b);
    FieldWriter f(features, size);
    f.Flag(MICR_Reader, Bit(b[0], 0));
    f.Flag(Hight_Speed, !Bit(b[0], 1));
    f.Flag(Feeder_Motorized, Bit(b[0], 2));
    if (Bit(b[0], 3))
        f.Flag(Bit(b[2], 0) ? InkJet_HD_Printer_4_lines : InkJet_Printer, true);
    f.Flag(Feeder_Electromagnet, Bit(b[0], 4));
    f.Flag(Voiding_Front_Stamp, Bit(b[0], 5));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 1));
    f.Flag(Scanner_UltraViolet, Bit(b[1], 2));
    if (Bit(b[1], 3) && Bit(b[1], 4))
        f.Flag(Badge_Track123, true);
    else if (Bit(b[1], 3))
        f.Flag(Badge_Track23, true);
    else if (Bit(b[1], 4))
        f.Flag(Badge_Track12, true);
    f.Flag(Scanner_Color, Bit(b[1], 5));
    f.Flag(ID_Card_Color, Bit(b[2], 1));
    f.Flag(QX170_Extra_Feature, Bit(b[2], 2));
    f.Flag(OCR_Reader, Bit(b[2], 4));
}

void SetConfiguration_Qx6xx(const uint8_t *b, void *features, int32_t size, QxQx6xxKind kind, bool qx640Fw4) {
    TraceBytes("SetConfiguration_Qx6xx", b);
    FieldWriter f(features, size);
    const bool qx650 = kind == QxQx6xxKind::Qx650;
    if ((Bit(b[0], 0) && Bit(b[0], 1)) || (Bit(b[0], 0) && qx640Fw4))
        f.Flag(MICR_Reader, true);
    else if (Bit(b[0], 0))
        f.Flag(CMC7_Reader_only, true);
    else if (Bit(b[0], 1))
        f.Flag(E13B_Reader_only, true);
    if (Bit(b[0], 3))
        f.Flag(qx650 && Bit(b[1], 3) ? InkJet_HD_Printer_4_lines : InkJet_Printer, true);
    f.Flag(Voiding_Rear_Stamp, Bit(b[0], 4));
    f.Flag(Voiding_Front_Stamp, Bit(b[0], 5));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 1));
    if (qx650) {
        f.Flag(Scanner_UltraViolet, Bit(b[1], 2));
    } else if (kind == QxQx6xxKind::Qx640) {
        if (Bit(b[1], 2) && !Bit(b[1], 3))
            f.Flag(Scanner_UltraViolet, true);
        else
            f.Flag(Scanner_Color, Bit(b[1], 3));
    }
    f.Flag(Badge_Track23, Bit(b[1], 4));
    f.Flag(qx650 ? OCR_Reader : Double_Leafing_sensor, Bit(b[1], 5));
    f.Flag(No_Blanks, Bit(b[2], 0));
}

void SetConfiguration_Qx900(const uint8_t *b, void *features, int32_t size) {
    TraceBytes("SetConfiguration_Qx900", b);
    FieldWriter f(features, size);
    if (Bit(b[0], 0) && Bit(b[0], 1))
        f.Flag(MICR_Reader, true);
    else if (Bit(b[0], 0))
        f.Flag(CMC7_Reader_only, true);
    f.Flag(Module_Encoder, Bit(b[0], 2));
    f.Flag(InkJet_Printer, Bit(b[0], 3));
    f.Flag(InkJet_HD_Printer_4_lines, Bit(b[0], 4));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 1));
    f.Set(Sorters_Nr, b[2] & 7);
}

void SetConfiguration_Qx220(const uint8_t *b, void *features, int32_t size) {
    TraceBytes("SetConfiguration_Qx220", b);
    FieldWriter f(features, size);
    f.Flag(MICR_Reader, Bit(b[0], 1));
    f.Flag(InkJet_Printer, Bit(b[0], 3));
    f.Flag(OCR_Reader, Bit(b[0], 4));
    f.Flag(Voiding_Front_Stamp, Bit(b[0], 5));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 0));
    f.Set(Sorters_Nr, Bit(b[1], 1) ? 2 : 1);
    if (Bit(b[1], 2))
        f.Flag(Bit(b[1], 3) ? Badge_Track12 : Badge_Track23, true);
}

QxQx6xxKind QxQx6xxUnitKind() {
    const Qx6xxDriverOps *ops = QxDriver<Qx6xxDriverOps>();
    const char *text = ops != nullptr && ops->InquiryText != nullptr ? ops->InquiryText() : nullptr;
    if (text == nullptr)
        return QxQx6xxKind::Other;
    if (strncmp(text, "D.V.K.  QX650", 13) == 0)
        return QxQx6xxKind::Qx650;
    if (strncmp(text, "D.V.K.  QX640", 13) == 0)
        return QxQx6xxKind::Qx640;
    return QxQx6xxKind::Other;
}

namespace {

void DecodeQx6xx(const uint8_t *b, void *features, int32_t size) {
    const Qx6xxDriverOps *ops = QxDriver<Qx6xxDriverOps>();
    bool fw4 = ops != nullptr && ops->IsQx640_6Fw4 != nullptr && ops->IsQx640_6Fw4() != 0;
    SetConfiguration_Qx6xx(b, features, size, QxQx6xxUnitKind(), fw4);
}

void TraceFeatures(const uint8_t *b, const void *features, int32_t size) {
    TraceText("QXUnitConfiguration( b0 = %#x, b1 = %#x, b2 = %#x, b3 = %#x )", b[0], b[1], b[2], b[3]);
    if (features == nullptr || !QxTraceIsOn())
        return;
    static const struct {
        const char *name;
        int32_t offset;
    } kFields[] = {{"MICR_Reader", MICR_Reader},
                   {"CMC7_Reader_only", CMC7_Reader_only},
                   {"E13B_Reader_only", E13B_Reader_only},
                   {"Scanner_Front", Scanner_Front},
                   {"Scanner_Rear", Scanner_Rear},
                   {"InkJet_Printer", InkJet_Printer},
                   {"InkJet_HD_Printer_4_lines", InkJet_HD_Printer_4_lines},
                   {"Feeder", Feeder},
                   {"Double_Leafing_sensor", Double_Leafing_sensor},
                   {"Voiding_Front_Stamp", Voiding_Front_Stamp},
                   {"Voiding_Rear_Stamp", Voiding_Rear_Stamp},
                   {"No_Blanks", No_Blanks},
                   {"Badge_Track123", Badge_Track123},
                   {"Badge_Track12", Badge_Track12},
                   {"Badge_Track23", Badge_Track23},
                   {"OCR_Reader", OCR_Reader},
                   {"Sorters_Nr", Sorters_Nr},
                   {"Module_Encoder", Module_Encoder},
                   {"Process_Card", Process_Card},
                   {"Capacitor", Capacitor},
                   {"Scanner_UltraViolet", Scanner_UltraViolet},
                   {"Scanner_Color", Scanner_Color},
                   {"Hight_Speed", Hight_Speed},
                   {"Feeder_Motorized", Feeder_Motorized},
                   {"Feeder_Electromagnet", Feeder_Electromagnet},
                   {"ID_Card_Color", ID_Card_Color},
                   {"Ink_Detector", Ink_Detector}};
    const uint8_t *bytes = static_cast<const uint8_t *>(features);
    std::string text = "PeriphFeatures.Size = " + std::to_string(size) + "\n";
    for (const auto &field : kFields) {
        int32_t value = 0;
        if (field.offset + 4 <= size)
            memcpy(&value, bytes + field.offset, sizeof value);
        text += "\t\t\t\tPeriphFeatures.";
        text += field.name;
        text += " = " + std::to_string(value) + "\n";
    }
    TraceWrite(text.c_str(), 0, QX_TRACE_TEXT);
}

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

        // Where the four configuration bytes sit, and how they read: the
        // QX120, QX220 and QX6xx families put a byte in front of them.
        const QxFamily family = QxFamilyOf(c.model, c.record->NetModel);
        const BYTE *b = answer;
        if (family == QxFamily::Qx120 || family == QxFamily::Qx220 || family == QxFamily::Qx6xx)
            b = answer + 1;
        // Identify put a stand-in's 'D' in front of the bytes.
        const bool shifted = c.unit->link == QxLink::Local &&
                             ((family == QxFamily::Qx31 && QxQx31AsQx120().load() != 0) ||
                              (family == QxFamily::Qx170 && QxQx170AsQx120().load() != 0));
        QxFamily decoder = family;
        if (c.unit->link == QxLink::NetPod) {
            // Behind a NetPod the unit's own name tells.
            if (StartsWith(T1, "QX31"))
                decoder = QxFamily::Qx31;
            else if (StartsWith(T1, "QX120"))
                decoder = QxFamily::Qx120;
            else if (StartsWith(T1, "QX640"))
                decoder = QxFamily::Qx6xx;
            else
                decoder = QxFamily::Qx170;
        }
        if (shifted)
            b = answer + 1;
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
            switch (decoder) {
            case QxFamily::Qx31:
                SetConfiguration_Qx31(b, Features, clear);
                break;
            case QxFamily::Qx120:
                SetConfiguration_Qx120(b, Features, clear);
                break;
            case QxFamily::Qx170:
                SetConfiguration_Qx170(b, Features, clear);
                break;
            case QxFamily::Qx6xx:
                DecodeQx6xx(b, Features, clear);
                break;
            case QxFamily::Qx900:
                SetConfiguration_Qx900(b, Features, clear);
                break;
            case QxFamily::Qx220:
                SetConfiguration_Qx220(b, Features, clear);
                break;
            case QxFamily::NetPod:
                break;
            }
        }
        TraceFeatures(b, Features, size);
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
    FieldWriter f(record, size);
    f.Set(4, senseKey);
    // Single-pass network units decode as the family behind the NetPod.
    switch (QxFamilyOf(model, netModel)) {
    case QxFamily::Qx31:
        f.Flag(8, Bit(s[0], 0));
        f.Flag(28, Bit(s[0], 7));
        if (size >= 264) {
            f.Flag(256, Bit(s[0], 1));
            f.Flag(260, Bit(s[0], 6));
        }
        if (size >= 288) {
            f.Flag(268, Bit(s[1], 0));
            f.Flag(272, Bit(s[1], 1));
            f.Flag(276, Bit(s[1], 2));
            if (!Bit(s[1], 5))
                f.Flag(280, Bit(s[0], 0));
            else
                f.Flag(284, !Bit(s[0], 0));
        }
        break;
    case QxFamily::Qx120:
        if (Bit(s[0], 1))
            f.Flag(8, Bit(s[0], 0));
        if (Bit(s[0], 3))
            f.Flag(12, Bit(s[0], 2));
        f.Flag(16, Bit(s[0], 4));
        f.Flag(20, Bit(s[0], 5));
        f.Flag(24, Bit(s[0], 6));
        f.Flag(28, Bit(s[0], 7));
        f.Flag(32, Bit(s[1], 4));
        f.Flag(40, Bit(s[1], 5));
        break;
    case QxFamily::Qx170:
        f.Flag(8, Bit(s[0], 0));
        f.Flag(16, Bit(s[0], 1));
        f.Flag(24, Bit(s[0], 3));
        f.Flag(28, Bit(s[0], 7));
        f.Flag(32, Bit(s[1], 4));
        f.Flag(36, Bit(s[1], 5));
        f.Flag(40, Bit(s[1], 6));
        f.Flag(44, Bit(s[0], 3));
        f.Flag(48, Bit(s[0], 4));
        if (size >= 268)
            f.Flag(264, Bit(s[0], 5));
        break;
    case QxFamily::Qx6xx:
        f.Flag(8, Bit(s[0], 0));
        f.Flag(16, Bit(s[0], 1));
        f.Flag(24, Bit(s[0], 3));
        f.Flag(28, Bit(s[0], 7));
        f.Flag(32, Bit(s[1], 3));
        f.Flag(36, Bit(s[1], 4));
        f.Flag(40, Bit(s[1], 5));
        f.Flag(52, Bit(s[0], 2));
        f.Flag(56, Bit(s[1], 0));
        f.Flag(60, Bit(s[1], 1));
        f.Flag(64, Bit(s[1], 2));
        break;
    case QxFamily::Qx900: {
        f.Flag(8, !Bit(s[7], 0));
        f.Flag(32, Bit(s[6], 3));
        f.Flag(36, Bit(s[6], 4));
        f.Flag(40, Bit(s[6], 5));
        f.Flag(68, Bit(s[6], 2));
        for (int i = 0; i < 4; ++i)
            f.Flag(72 + 4 * i, Bit(s[7], i + 1));
        static const int kBytes[] = {0, 1, 2, 3, 4, 9, 10};
        for (int k = 0; k < 7; ++k)
            for (int bit = 0; bit < 6; ++bit)
                f.Flag(88 + 24 * k + 4 * bit, Bit(s[kBytes[k]], bit));
        break;
    }
    default:
        // The QX220 and other network units: the sense key only.
        break;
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
