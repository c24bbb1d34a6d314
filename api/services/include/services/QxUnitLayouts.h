// How a unit family's bytes read: where its configuration bytes sit in the
// identify answer and which decoder reads them, which status bit lands in
// which field of the caller's status record, which counters of its history
// record make the common history record, and where it keeps its ink-drop
// counter.  Each model record points to its family's layout, so that the
// identify, status, history and print exports walk data instead of
// switching on the family.
#ifndef QX_UNIT_LAYOUTS_H
#define QX_UNIT_LAYOUTS_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

// Writes the 32-bit fields of a caller's record, never beyond its Size.
class QxFieldWriter {
public:
    QxFieldWriter(void *record, int32_t size) : bytes_(static_cast<uint8_t *>(record)), size_(size < 0 ? 0 : size) {}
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

// ---- configuration ----

// Writes the fields of a PeriphFeatures record already zeroed, never beyond
// size bytes; b: the four configuration bytes.
using QxConfigDecoder = void (*)(const uint8_t *b, void *features, int32_t size);
void SetConfiguration_Qx31(const uint8_t *b, void *features, int32_t size);
void SetConfiguration_Qx120(const uint8_t *b, void *features, int32_t size);
void SetConfiguration_Qx170(const uint8_t *b, void *features, int32_t size);
void SetConfiguration_Qx900(const uint8_t *b, void *features, int32_t size);
void SetConfiguration_Qx220(const uint8_t *b, void *features, int32_t size);

// QX650 and QX640 are told apart by the inquiry text of the last open.
enum class QxQx6xxKind { Qx650, Qx640, Other };
QxQx6xxKind QxQx6xxUnitKind();
void SetConfiguration_Qx6xx(const uint8_t *b, void *features, int32_t size, QxQx6xxKind kind, bool qx640Fw4);
// The QX6xx decoding of the unit the QX6xx driver holds: its kind and
// whether it is a QX640/6 with firmware 4 or later.
void QxConfigureQx6xxUnit(const uint8_t *b, void *features, int32_t size);
// Traces the configuration bytes and, while tracing is on, the record's
// fields in one free-text line.
void QxTraceFeatures(const uint8_t *b, const void *features, int32_t size);

// ---- status ----

// One or more status bits into consecutive fields of the status record:
// bit `bit + i` of status byte `byte` into the field at `field + 4 i`, for
// i below `count`.
struct QxStatusBits {
    uint16_t field;
    uint8_t byte;
    uint8_t bit;
    uint8_t count = 1;
    bool invert = false;
    // The caller's Size must reach this as well as the field's end.
    uint16_t minSize = 0;
    // Written only while bit `ifBit` of byte `ifByte` reads `ifSet`;
    // kAlways: whatever the other bits say.
    static constexpr uint8_t kAlways = 0xFF;
    uint8_t ifByte = kAlways;
    uint8_t ifBit = 0;
    bool ifSet = true;
};

// ---- history ----

// Offsets of the common history record's fields.
enum QxHistoryField : uint8_t {
    kHistDocProcessed = 4,
    kHistDocRetained = 8,
    kHistDocRetained1 = 12,
    kHistDocRetained2 = 16,
    kHistDocPrinted = 20,
    kHistDocStamped = 24,
    kHistJamTotal = 28,
    kHistJam1 = 32,
    kHistJam2 = 36,
    kHistJam3 = 40,
    kHistJam4 = 44,
    kHistJam5 = 48,
    kHistMisc1 = 52,
    kHistMisc2 = 56,
    kHistMicrErr = 60,
    kHistCmc7Err = 64,
    kHistE13bErr = 68,
    kHistMisc3 = 72,
    kHistMisc4 = 76,
    kHistPowerOn = 80,
    kHistWorkTime = 84,
    kHistJam6 = 88,
    kHistJam7 = 92,
    kHistJam8 = 96,
    kHistJam9 = 100,
    kHistJam10 = 104,
    kHistMisc5 = 108,
    kHistFirstDay = 112,
    kHistFirstMonth = 116,
    kHistFirstYear = 120,
};

// One field of the common record: the sum of up to six counters of the
// model's record (by offset; 0 ends the list).
struct QxHistoryMove {
    uint8_t field;
    uint8_t from[6];
    // Moved only when the record's size word after the read is above this
    // (a unit that delivered a shorter record has not sent the counter);
    // 0: always.
    int16_t deliveredAbove = 0;
};

struct QxHistoryLayout {
    std::span<const QxHistoryMove> moves;
    // The record carries the first power-on date: day at byte 24, month at
    // 25, year in the 16 bits at 26.
    bool dated;
    // The firmware version text the driver keeps from its identification,
    // which picks the MICR error counters and whether the record is dated
    // (the QX170); null: the moves and `dated` say all.
    const char *(*firmwareVersion)();
};

// ---- the family's layout ----

struct QxUnitLayout {
    // Where the four configuration bytes sit in the identify answer.
    uint8_t configOffset;
    // The setting under which a directly connected unit identifies as a
    // QX120 stand-in, with a 'D' in front of its configuration bytes;
    // null for none.
    std::atomic<int32_t> &(*standIn)();
    // Null: nothing is decoded.
    QxConfigDecoder configure;
    std::span<const QxStatusBits> status;
    // Of a directly connected unit, and of one behind a NetPod; null for a
    // family without a history record.
    const QxHistoryLayout *history;
    const QxHistoryLayout *historyBehindNetPod;
    // Offset of the ink-drop counter in the history record; 0 for none.
    uint8_t inkDropOffset;
};

extern const QxUnitLayout kQx31Layout;
extern const QxUnitLayout kQx120Layout;
extern const QxUnitLayout kQx170Layout;
extern const QxUnitLayout kQx220Layout;
extern const QxUnitLayout kQx6xxLayout;
extern const QxUnitLayout kQx900Layout;
// The sense key only, nothing decoded: a unit behind a NetPod of a model the
// client does not know.
extern const QxUnitLayout kNetPodLayout;

// The layout whose configuration decoder reads a unit behind a NetPod: the
// unit's own name (its first identify text) tells the family.
const QxUnitLayout &QxNetPodLayoutByName(const char *name);

#endif // QX_UNIT_LAYOUTS_H
