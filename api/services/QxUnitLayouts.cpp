// The unit families' layouts: the configuration decoders, the status bits,
// the history counters and the ink-drop counter of each family, as the
// model records point to them.
#include "services/QxUnitLayouts.h"

#include <array>
#include <string>

#include "services/QxApiState.h"
#include "services/QxDriverTable.h"
#include "services/QxTrace.h"

namespace {

// Turns the four configuration bytes of a unit into 32-bit feature fields at fixed offsets in the
// caller's buffer, and holds the constant tables that say which status bit or history word feeds
// which output field. Each decoder wraps the buffer in a QxFieldWriter and tests bits one by one;
// the QX6xx path first asks its driver for the exact model, because the same bits mean different
// things on each. The tables are only data here: the QxUnitLayout objects near the end tie
// decoder, status and history together per family. QxNetPodLayoutByName picks one of those objects
// from a unit name.
bool Bit(uint8_t b, int n) { return (b >> n) & 1; }

// Offsets of PeriphFeatures.
enum Feature : int32_t {
    // Offsets count bytes and the named fields are four bytes wide, so a field is inside the
    // buffer only when its offset plus 4 does not exceed the size.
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

// Reads b[0] to b[3] without a check, so each decoder that calls this needs four readable bytes,
// even though none of them takes a feature from b[3].
void TraceBytes(const char *name, const uint8_t *b) {
    TraceText("%s( b0 = %#x, b1 = %#x, b2 = %#x, b3 = %#x )", name, b[0], b[1], b[2], b[3]);
}

} // namespace

// ---- configuration decoders ----------------------------------------------

void SetConfiguration_Qx31(const uint8_t *b, void *features, int32_t size) {
    TraceBytes("SetConfiguration_Qx31", b);
    QxFieldWriter f(features, size);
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
    QxFieldWriter f(features, size);
    f.Flag(MICR_Reader, Bit(b[0], 0));
    f.Flag(OCR_Reader, Bit(b[0], 1));
    f.Flag(InkJet_Printer, Bit(b[0], 3));
    f.Flag(Feeder, Bit(b[0], 4));
    f.Flag(Voiding_Front_Stamp, Bit(b[0], 5));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 1));
    // Bit 2 gates the badge reader and bits 4 and 3 select its tracks, bit 4 first. For b[1], 0x14
    // gives Badge_Track123, 0x0C gives Badge_Track12 and 0x04 gives Badge_Track23; 0x18 gives
    // none, because the gate is clear.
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
    QxFieldWriter f(features, size);
    f.Flag(MICR_Reader, Bit(b[0], 0));
    // This bit is inverted: b[0] = 0x00 reports Hight_Speed and b[0] = 0x02 does not.
    f.Flag(Hight_Speed, !Bit(b[0], 1));
    f.Flag(Feeder_Motorized, Bit(b[0], 2));
    // Byte 0 says that a printer is present and byte 2 says which kind, so at most one of the two
    // printer flags is raised. With b[0] = 0x08, b[2] = 0x01 selects the four-line printer and
    // 0x00 the plain one.
    if (Bit(b[0], 3))
        f.Flag(Bit(b[2], 0) ? InkJet_HD_Printer_4_lines : InkJet_Printer, true);
    f.Flag(Feeder_Electromagnet, Bit(b[0], 4));
    f.Flag(Voiding_Front_Stamp, Bit(b[0], 5));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 1));
    f.Flag(Scanner_UltraViolet, Bit(b[1], 2));
    // There is no gate bit here, and bit 3 alone means Badge_Track23, where the QX120 decoder uses
    // its bit 3 for Badge_Track12. For b[1], 0x18 gives Badge_Track123, 0x08 gives Badge_Track23
    // and 0x10 gives Badge_Track12.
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
    QxFieldWriter f(features, size);
    const bool qx650 = kind == QxQx6xxKind::Qx650;
    // The three reader flags exclude each other, so the order of the tests matters. Low bits 11
    // give the full MICR_Reader; 01 gives it only when qx640Fw4 is set and CMC7_Reader_only
    // otherwise; 10 gives E13B_Reader_only whatever the firmware.
    if ((Bit(b[0], 0) && Bit(b[0], 1)) || (Bit(b[0], 0) && qx640Fw4))
        f.Flag(MICR_Reader, true);
    else if (Bit(b[0], 0))
        f.Flag(CMC7_Reader_only, true);
    else if (Bit(b[0], 1))
        f.Flag(E13B_Reader_only, true);
    // Byte 1 bit 3 selects the four-line printer only on a QX650. On a QX640 the same bit reports
    // the colour scanner below, so testing it without the kind would announce the wrong printer.
    if (Bit(b[0], 3))
        f.Flag(qx650 && Bit(b[1], 3) ? InkJet_HD_Printer_4_lines : InkJet_Printer, true);
    f.Flag(Voiding_Rear_Stamp, Bit(b[0], 4));
    f.Flag(Voiding_Front_Stamp, Bit(b[0], 5));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 1));
    if (qx650) {
        f.Flag(Scanner_UltraViolet, Bit(b[1], 2));
    } else if (kind == QxQx6xxKind::Qx640) {
        // Colour wins when both bits are set: b[1] = 0x04 gives ultraviolet, while 0x08 and 0x0C
        // give colour alone. A unit of kind Other passes through neither branch, so neither
        // scanner flag is written for it.
        if (Bit(b[1], 2) && !Bit(b[1], 3))
            f.Flag(Scanner_UltraViolet, true);
        else
            f.Flag(Scanner_Color, Bit(b[1], 3));
    }
    f.Flag(Badge_Track23, Bit(b[1], 4));
    // The same bit reports OCR on a QX650 and the double-leafing sensor on the other kinds, Other
    // included.
    f.Flag(qx650 ? OCR_Reader : Double_Leafing_sensor, Bit(b[1], 5));
    f.Flag(No_Blanks, Bit(b[2], 0));
}

void SetConfiguration_Qx900(const uint8_t *b, void *features, int32_t size) {
    TraceBytes("SetConfiguration_Qx900", b);
    QxFieldWriter f(features, size);
    // Bit 1 counts only together with bit 0: 0x03 is the full reader, 0x01 is CMC7 only, and 0x02
    // raises no reader flag.
    if (Bit(b[0], 0) && Bit(b[0], 1))
        f.Flag(MICR_Reader, true);
    else if (Bit(b[0], 0))
        f.Flag(CMC7_Reader_only, true);
    f.Flag(Module_Encoder, Bit(b[0], 2));
    // The two printers have separate bits on this family, so both flags can be raised at once,
    // unlike on the QX170 and QX6xx.
    f.Flag(InkJet_Printer, Bit(b[0], 3));
    f.Flag(InkJet_HD_Printer_4_lines, Bit(b[0], 4));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 1));
    // A count and not a flag: the low three bits are stored as a number from 0 to 7, so b[2] =
    // 0x0B gives 3.
    f.Set(Sorters_Nr, b[2] & 7);
}

void SetConfiguration_Qx220(const uint8_t *b, void *features, int32_t size) {
    TraceBytes("SetConfiguration_Qx220", b);
    QxFieldWriter f(features, size);
    f.Flag(MICR_Reader, Bit(b[0], 1));
    f.Flag(InkJet_Printer, Bit(b[0], 3));
    f.Flag(OCR_Reader, Bit(b[0], 4));
    f.Flag(Voiding_Front_Stamp, Bit(b[0], 5));
    f.Flag(Scanner_Front, Bit(b[1], 0));
    f.Flag(Scanner_Rear, Bit(b[1], 0));
    // One bit chooses between two counts, so this decoder reports one or two sorters and never
    // zero.
    f.Set(Sorters_Nr, Bit(b[1], 1) ? 2 : 1);
    // Bit 2 gates the badge reader and bit 3 picks the tracks: b[1] = 0x0C gives Badge_Track12 and
    // 0x04 gives Badge_Track23. Bit 3 without bit 2 has no effect.
    if (Bit(b[1], 2))
        f.Flag(Bit(b[1], 3) ? Badge_Track12 : Badge_Track23, true);
}

// An absent driver table, an absent InquiryText entry and a null text all end as Other, so callers
// always get a usable kind.
QxQx6xxKind QxQx6xxUnitKind() {
    const Qx6xxDriverOps *ops = QxDriver<Qx6xxDriverOps>();
    const char *text = ops != nullptr && ops->InquiryText != nullptr ? ops->InquiryText() : nullptr;
    if (text == nullptr)
        return QxQx6xxKind::Other;
    // The 13 characters cover the whole literal, both spaces in the middle included, so whatever
    // follows the model number in the text is ignored.
    if (strncmp(text, "D.V.K.  QX650", 13) == 0)
        return QxQx6xxKind::Qx650;
    if (strncmp(text, "D.V.K.  QX640", 13) == 0)
        return QxQx6xxKind::Qx640;
    return QxQx6xxKind::Other;
}

// Adapter for the layout's configuration slot, which passes only bytes, buffer and size. It asks
// the driver for the kind and the firmware on each call; without the driver entry the firmware
// test counts as false.
void QxConfigureQx6xxUnit(const uint8_t *b, void *features, int32_t size) {
    const Qx6xxDriverOps *ops = QxDriver<Qx6xxDriverOps>();
    bool fw4 = ops != nullptr && ops->IsQx640_6Fw4 != nullptr && ops->IsQx640_6Fw4() != 0;
    SetConfiguration_Qx6xx(b, features, size, QxQx6xxUnitKind(), fw4);
}

void QxTraceFeatures(const uint8_t *b, const void *features, int32_t size) {
    TraceText("QXUnitConfiguration( b0 = %#x, b1 = %#x, b2 = %#x, b3 = %#x )", b[0], b[1], b[2], b[3]);
    // The raw bytes above go to TraceText in any case. The field dump needs a buffer to read, and
    // building its long string is pointless while tracing is off.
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
        // A field that would end past size is not read and prints as 0. With size 100,
        // Feeder_Motorized at 96 still fits (96 + 4 = 100) but Feeder_Electromagnet at 100 does
        // not, so a 0 in the trace can also mean that the buffer was too short.
        if (field.offset + 4 <= size)
            memcpy(&value, bytes + field.offset, sizeof value);
        text += "\t\t\t\tPeriphFeatures.";
        text += field.name;
        text += " = " + std::to_string(value) + "\n";
    }
    TraceWrite(text.c_str(), 0, QX_TRACE_TEXT);
}

// ---- status bits ----------------------------------------------------------

namespace {

// clang-format off
constexpr QxStatusBits kQx31Status[] = {
    {8, 0, 0},
    {28, 0, 7},
    {.field = 256, .byte = 0, .bit = 1, .minSize = 264},
    {.field = 260, .byte = 0, .bit = 6, .minSize = 264},
    {.field = 268, .byte = 1, .bit = 0, .count = 3, .minSize = 288},
    {.field = 280, .byte = 0, .bit = 0, .minSize = 288, .ifByte = 1, .ifBit = 5, .ifSet = false},
    {.field = 284, .byte = 0, .bit = 0, .invert = true, .minSize = 288, .ifByte = 1, .ifBit = 5},
};
// Short rows read as field offset, byte, bit. The first two rows also name a condition bit in the
// same byte: field 8 depends on bit 1 and field 12 on bit 3.
constexpr QxStatusBits kQx120Status[] = {
    {.field = 8, .byte = 0, .bit = 0, .ifByte = 0, .ifBit = 1},
    {.field = 12, .byte = 0, .bit = 2, .ifByte = 0, .ifBit = 3},
    {16, 0, 4},
    {20, 0, 5},
    {24, 0, 6},
    {28, 0, 7},
    {32, 1, 4},
    {40, 1, 5},
};
// Byte 0 bit 3 feeds two fields, 24 and 44. The last row carries a minimum size of 268, which is
// just where its four-byte field at 264 ends.
constexpr QxStatusBits kQx170Status[] = {
    {8, 0, 0},  {16, 0, 1}, {24, 0, 3}, {28, 0, 7}, {32, 1, 4},
    {36, 1, 5}, {40, 1, 6}, {44, 0, 3}, {48, 0, 4},
    {.field = 264, .byte = 0, .bit = 5, .minSize = 268},
};
// The fourth number in a row is a count of consecutive bits and fields: {56, 1, 0, 3} takes bits
// 0, 1 and 2 of byte 1 to fields 56, 60 and 64.
constexpr QxStatusBits kQx6xxStatus[] = {
    {8, 0, 0},  {16, 0, 1}, {24, 0, 3}, {28, 0, 7}, {32, 1, 3},
    {36, 1, 4}, {40, 1, 5}, {52, 0, 2}, {56, 1, 0, 3},
};
// The QX900 reads eleven status bytes: six bits of each of bytes 0 to 4, 9
// and 10 land in a row of six fields.
constexpr QxStatusBits kQx900Status[] = {
    {.field = 8, .byte = 7, .bit = 0, .invert = true},
    {32, 6, 3},      {36, 6, 4},      {40, 6, 5},      {68, 6, 2},      {72, 7, 1, 4},
    {88, 0, 0, 6},   {112, 1, 0, 6},  {136, 2, 0, 6},  {160, 3, 0, 6},  {184, 4, 0, 6},
    {208, 9, 0, 6},  {232, 10, 0, 6},
};
// clang-format on

// ---- history counters -----------------------------------------------------

template <size_t N, size_t M>
constexpr std::array<QxHistoryMove, N + M> Join(const QxHistoryMove (&a)[N], const QxHistoryMove (&b)[M]) {
    // Keeps the entries of a first and appends those of b, without looking for a target named in
    // both. The length comes from the argument types, so adding a row to either list needs no
    // change here.
    std::array<QxHistoryMove, N + M> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = a[i];
    for (size_t i = 0; i < M; ++i)
        out[N + i] = b[i];
    return out;
}

// clang-format off
constexpr QxHistoryMove kQx31Moves[] = {
    {kHistDocProcessed, {4}}, {kHistDocRetained, {16}}, {kHistDocPrinted, {8}}, {kHistDocStamped, {12}},
    {kHistJamTotal, {20}},    {kHistMicrErr, {24}},     {kHistPowerOn, {32}},   {kHistWorkTime, {36}},
};
// The braces list source offsets. The total and the single counters share sources: 8, 12 and 20
// stand under kHistJamTotal and again under kHistJam1, kHistJam2 and kHistJam5, so a change to a
// jam offset has to be made in both places.
constexpr QxHistoryMove kQx120Moves[] = {
    {kHistDocProcessed, {4}},     {kHistDocRetained, {16}}, {kHistDocPrinted, {40}}, {kHistDocStamped, {44}},
    {kHistJamTotal, {8, 12, 20}}, {kHistJam1, {8}},         {kHistJam2, {12}},       {kHistJam5, {20}},
    {kHistMicrErr, {24, 28}},     {kHistCmc7Err, {24}},     {kHistE13bErr, {28}},    {kHistPowerOn, {36}},
    {kHistWorkTime, {32}},
};
// What the QX170 and a QX170 behind a NetPod share.
constexpr QxHistoryMove kQx170Moves[] = {
    {kHistDocProcessed, {4}}, {kHistDocPrinted, {40}}, {kHistDocStamped, {44}}, {kHistJamTotal, {16, 20}},
    {kHistJam2, {16}},        {kHistJam3, {20}},       {kHistMisc1, {12}},      {kHistE13bErr, {28}},
    {kHistPowerOn, {36}},     {kHistWorkTime, {32}},   {kHistMisc5, {48}},
};
// The direct unit takes retained documents from offset 8. The NetPod list has no such row and
// instead takes kHistMicrErr from 28, the offset the shared rows already use for kHistE13bErr.
constexpr QxHistoryMove kQx170DirectOnly[] = {{kHistDocRetained, {8}}};
constexpr QxHistoryMove kQx170NetPodOnly[] = {{kHistMicrErr, {28}}};
// Eleven shared rows plus one make twelve, joined at compile time.
constexpr auto kQx170DirectMoves = Join(kQx170Moves, kQx170DirectOnly);
constexpr auto kQx170NetPodMoves = Join(kQx170Moves, kQx170NetPodOnly);
// The jam numbers do not follow the offsets: kHistJam2 comes from 28, kHistJam3 from 24 and
// kHistJam4 from 20. Do not sort them into line.
constexpr QxHistoryMove kQx6xxMoves[] = {
    {kHistDocProcessed, {4}},            {kHistDocRetained, {12, 16}}, {kHistDocRetained1, {12}},
    {kHistDocRetained2, {16}},           {kHistJamTotal, {8, 20, 24, 28}}, {kHistJam1, {8}},
    {kHistJam2, {28}},                   {kHistJam3, {24}},            {kHistJam4, {20}},
    {kHistMicrErr, {32, 36}},            {kHistCmc7Err, {32}},         {kHistE13bErr, {36}},
    {kHistMisc3, {40}},                  {kHistMisc4, {44}},           {kHistPowerOn, {52}},
    {kHistWorkTime, {48}},
    // The unit may lower the size word to what it delivered.
    {kHistMisc5, {56}, 52},
};
// Jam numbering skips from kHistJam1 to kHistJam6, so offset 12 belongs to kHistJam6 here and not
// to kHistJam2 as on the QX120.
constexpr QxHistoryMove kQx900Moves[] = {
    {kHistDocProcessed, {4}}, {kHistDocPrinted, {40}}, {kHistJamTotal, {8, 12, 16, 20, 24, 28}}, {kHistJam1, {8}},
    {kHistJam6, {12}},        {kHistJam7, {16}},       {kHistJam8, {20}},                        {kHistJam9, {24}},
    {kHistJam10, {28}},       {kHistMisc2, {52}},      {kHistMicrErr, {32, 36}},                 {kHistCmc7Err, {32}},
    {kHistE13bErr, {36}},     {kHistPowerOn, {48}},    {kHistWorkTime, {44}},
};
// clang-format on

const char *Qx170FirmwareVersion() {
    // Returns null when the driver table or its entry is absent, so a reader of kQx170History must
    // accept a null version.
    const Qx170DriverOps *ops = QxDriver<Qx170DriverOps>();
    return ops != nullptr && ops->FirmwareVersion != nullptr ? ops->FirmwareVersion() : nullptr;
}

constexpr QxHistoryLayout kQx31History{kQx31Moves, false, nullptr};
constexpr QxHistoryLayout kQx120History{kQx120Moves, false, nullptr};
// The two QX170 layouts differ in more than their rows: only this one supplies a firmware lookup,
// and only the NetPod one sets the middle flag.
constexpr QxHistoryLayout kQx170History{kQx170DirectMoves, false, &Qx170FirmwareVersion};
constexpr QxHistoryLayout kQx170NetPodHistory{kQx170NetPodMoves, true, nullptr};
constexpr QxHistoryLayout kQx6xxHistory{kQx6xxMoves, false, nullptr};
constexpr QxHistoryLayout kQx900History{kQx900Moves, false, nullptr};

} // namespace

// ---- the families ---------------------------------------------------------

// clang-format off
const QxUnitLayout kQx31Layout{0, &QxQx31AsQx120, &SetConfiguration_Qx31, kQx31Status,
                               &kQx31History, &kQx31History, 0};
const QxUnitLayout kQx120Layout{1, nullptr, &SetConfiguration_Qx120, kQx120Status,
                                &kQx120History, &kQx120History, 0};
// The family with two different history layouts, direct first and NetPod second. Its last number,
// 48, is the offset that kQx170Moves reads into kHistMisc5; kQx6xxLayout pairs 56 with kHistMisc5
// likewise.
const QxUnitLayout kQx170Layout{0, &QxQx170AsQx120, &SetConfiguration_Qx170, kQx170Status,
                                &kQx170History, &kQx170NetPodHistory, 48};
// This family has a decoder but no status rows and null history pointers, so code that follows a
// layout must test those pointers first.
const QxUnitLayout kQx220Layout{1, nullptr, &SetConfiguration_Qx220, {}, nullptr, nullptr, 0};
// Points at the adapter because SetConfiguration_Qx6xx takes two more arguments than the slot
// provides.
const QxUnitLayout kQx6xxLayout{1, nullptr, &QxConfigureQx6xxUnit, kQx6xxStatus,
                                &kQx6xxHistory, &kQx6xxHistory, 56};
const QxUnitLayout kQx900Layout{0, nullptr, &SetConfiguration_Qx900, kQx900Status,
                                &kQx900History, &kQx900History, 0};
// Even the decoder is null here. The layout of the unit behind a NetPod comes from
// QxNetPodLayoutByName, which never returns this one.
const QxUnitLayout kNetPodLayout{0, nullptr, nullptr, {}, nullptr, nullptr, 0};
// clang-format on

const QxUnitLayout &QxNetPodLayoutByName(const char *name) {
    static constexpr struct {
        const char *prefix;
        const QxUnitLayout *layout;
    } kNames[] = {{"QX31", &kQx31Layout}, {"QX120", &kQx120Layout}, {"QX640", &kQx6xxLayout}};
    // Only the length of the prefix is compared, with case respected, so "QX120" followed by more
    // text still finds the QX120 layout.
    for (const auto &n : kNames)
        if (name != nullptr && strncmp(name, n.prefix, strlen(n.prefix)) == 0)
            return *n.layout;
    // A null name and a name without a matching prefix both end here, so the result always refers
    // to a layout that lives as long as the program.
    return kQx170Layout;
}
