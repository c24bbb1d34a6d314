// One record per stored model code: what the export frame and the export
// families need to know of a unit besides its driver's operation tables.
// Every per-model fact that is data (slot, reply table, settings section,
// start refusals, run behaviour) lives here, so that an export reads the
// record instead of testing model codes.
//
// It sits with the services rather than beside the drivers: the services'
// own operation tables (the embedded driver libraries, the firmware update)
// are looked up by model too, and nothing below the export layer may see a
// driver folder.
#ifndef QX_MODELS_H
#define QX_MODELS_H

#include <cstdint>
#include <initializer_list>
#include <span>

#include "QxWinTypes.h"
#include "services/QxRunOps.h"
#include "services/QxUnitLayouts.h"

struct QxServiceOps;
struct QxConnectOps;

// -- single-document exports --
struct QxDocOps;
// --

using QxReplyTable = int32_t (*)(int32_t reply);

// A bit per value 0..31 of a start argument: the values a start refuses.
constexpr uint32_t QxValues(std::initializer_list<int> values) {
    uint32_t mask = 0;
    for (int v : values)
        mask |= 1u << v;
    return mask;
}

// Values of Stamp and Sorter that a start refuses before any unit input or
// output (Stamp with -39, Sorter with -47).
struct QxStartRefusals {
    uint32_t stamps;
    uint32_t sorters;

    bool RefusesStamp(int32_t stamp) const { return stamp >= 0 && stamp < 32 && ((stamps >> stamp) & 1) != 0; }
    bool RefusesSorter(int32_t sorter) const {
        return sorter >= 0 && sorter < 32 && ((sorters >> sorter) & 1) != 0;
    }
};

enum QxModelFlag : uint32_t {
    // OpenCount counts connects (slots 0, 1, 5, 9); the others close at once.
    kModelCountsOpens = 1u << 0,
    // QXDocHandle keeps its reply for the codeline and image reads (QX31).
    kModelKeepsDocReply = 1u << 1,
    // Micro-hole codelines raise the scan mode to its 300-dpi form.
    kModelMicroHoleScanModes = 1u << 2,
    // The run start waits for a run still going on, and the data calls wait
    // for the run's end after its last document or an error.
    kModelRunWaits = 1u << 3,
    // The driver numbers no document: the API hands out 1, 2, ...
    kModelNumbersDocuments = 1u << 4,
    // Image reads and run starts read the section's Deskew and
    // ThresholdBackground keys.
    kModelThresholdBackground = 1u << 5,
    // The unit's printer counts ink drops against its cartridge: a print
    // string first hands the driver the unit's counter.
    kModelInkCartridge = 1u << 6,
    // The driver crops in the kit: a clear-black threshold stays in the kit
    // and nothing goes to the unit.
    kModelCropsInKit = 1u << 7,
    // The unit clears its whole history record (no size word) and fills it
    // whole: a short delivery is not looked for (QX6xx).
    kModelFillsWholeHistory = 1u << 8,
    // The host's sensitivity type picks the sensor mask of the settings
    // file's double-feed values, which its sensitivity replaces only while
    // the firmware has the older double feed (QX170).
    kModelSensitivityTypeMask = 1u << 9,
    // Type 0 with the sensor off sets the sensor at its least sensitive and
    // mutes the double-feed replies (QX640).
    kModelMutesDoubleLeafing = 1u << 10,
    // Its history is only read (type 1) or cleared (type 2): another type
    // answers -60 (the sharing client).
    kModelHistoryReadOrClear = 1u << 11,
    // The calibration library compensates it with its Ex entry, handed the
    // process's Sampldoc309 values (QX170).
    kModelCompensationEx = 1u << 12,
    // The calibration library reads and writes its flash scanner data and
    // takes its test commands (QX170).
    kModelLibraryTests = 1u << 13,
    // Its flash scanner data is not read: -1000 (QX640).
    kModelRefusesFlashRead = 1u << 14,
    // Its section's software MICR knows only E13B: Mocr 2 leaves CodeLine
    // as it is (QX640, QX900).
    kModelMocrE13bOnly = 1u << 15,
};

// The operations whose argument line is the same on every model that has
// them, as data: each getter answers the entry its model's driver
// registered (null while the driver or the entry is absent); a null getter
// means the model has no such operation.
template <class Fn>
using QxUnitOp = Fn (*)();
struct QxUnitOps {
    QxUnitOp<int32_t (*)(HWND hWnd, int32_t Timeout)> reserve;
    QxUnitOp<int32_t (*)(HWND hWnd)> release;
    QxUnitOp<int32_t (*)(HWND hWnd, void *Setting288)> builderSetting;
    QxUnitOp<int32_t (*)(HWND hWnd, int16_t Flag, int16_t *Value)> imageCalibration;
    QxUnitOp<int32_t (*)(HWND hWnd, const char *Path, void (*Progress)(const char *))> downloadFirmware;
    QxUnitOp<int32_t (*)(HWND hWnd, int16_t Type, uint8_t *Record)> historyCommand;
    QxUnitOp<int32_t (*)(HWND hWnd, uint8_t *Buffer, int32_t *Length)> readCMC7Signal;
    QxUnitOp<int32_t (*)(HWND hWnd, uint8_t *Buffer, int32_t *Length)> readE13BSignal;
    QxUnitOp<int32_t (*)(HWND hWnd, const char *Serial, int16_t AccessCode)> setSerialNumber;
};

// Calls a unit operation; -1000 when the driver or its entry is absent.
template <class R, class... P, class... A>
int32_t QxCallUnitOp(QxUnitOp<R (*)(P...)> get, A &&...args) {
    R (*fn)(P...) = get != nullptr ? get() : nullptr;
    if (fn == nullptr)
        return -1000;
    return static_cast<int32_t>(fn(static_cast<P>(args)...));
}

// How the unit is reached.
enum class QxLink : uint8_t {
    Local,    // USB, RS-232 or SCSI: no address to set
    Ip,       // the QX120 IP unit
    Sharing,  // a QX170 shared by another PC, through the sharing client
    NetPod,   // behind a NetPod: slot 16 + the client's index; its settings
              // section is that of the family the host asked for (NetModel)
};

// The unit family whose firmware the unit runs: it picks how the unit's
// configuration and status bytes read.
enum class QxFamily : uint8_t { Qx31, Qx120, Qx170, Qx220, Qx6xx, Qx900, NetPod };

// ---- unit layouts ----
// The layout of each family's configuration, status and history bytes; the
// model record reads it at its definition.
struct QxLayoutOfFamily {
    QxFamily family;
    const QxUnitLayout *layout;
};
inline constexpr QxLayoutOfFamily kLayoutsOfFamilies[] = {
    {QxFamily::Qx31, &kQx31Layout},   {QxFamily::Qx120, &kQx120Layout}, {QxFamily::Qx170, &kQx170Layout},
    {QxFamily::Qx220, &kQx220Layout}, {QxFamily::Qx6xx, &kQx6xxLayout}, {QxFamily::Qx900, &kQx900Layout},
    {QxFamily::NetPod, &kNetPodLayout},
};
constexpr const QxUnitLayout *QxUnitLayoutFor(QxFamily family) {
    for (const QxLayoutOfFamily &f : kLayoutsOfFamilies)
        if (f.family == family)
            return f.layout;
    return &kNetPodLayout;
}
// ----

struct QxModelRecord {
    uint16_t code;             // stored QxUnit code
    int16_t slot;              // fixed slot; -1: 16 + the network index
    QxLink link;
    QxFamily family;           // NetPod: the family of NetModel
    QxReplyTable replyTable;   // null: replies pass unchanged
    bool reply16Bit;           // replies are 16-bit values, widened first
    const char *section;       // settings-file section, null for none
    int8_t docStartSteps;      // QXDocHandle's settings-file steps
    int8_t embeddedIndex;      // index among the embedded libraries, -1
    uint8_t historySize;       // bytes of its history record, 0 for none
    uint32_t flags;
    QxStartRefusals docRefusals;  // QXDocHandle
    QxStartRefusals runRefusals;  // QXAutoDocHandle
    // The driver's "already open" reply, which a connect takes as success
    // (as it takes 0 and 14).
    int32_t alreadyOpen;
    // A unit not found (-3) at connect is looked for behind a NetPod when
    // this key of its section is set: the NetPod code of its family.
    const char *netPodFallbackKey;
    uint16_t netPodCode;
    QxUnitOps ops;
    // Its diagnostics and calibration operations; null for none.
    const QxServiceOps *service;

    // -- single-document exports --
    // Its feed, codeline, image, badge and reset operations.
    const QxDocOps *doc;
    // --
    // ---- the connect family ----
    // Its opens, close, identify and status; never null.
    const QxConnectOps *connect;
    // ---- automatic runs ----
    // Its run starts, stop, waits and data calls; every stored code has one.
    // Taken from the run tables by code: the rows of the records name none.
    const QxRunOps *run = QxRunOpsFor(code);
    // ---- unit layouts ----
    // How its configuration, status and history bytes read: its family's.
    const QxUnitLayout *layout = QxUnitLayoutFor(family);

    bool Has(QxModelFlag flag) const { return (flags & flag) != 0; }
    // The model's translation of a non-zero driver reply.
    int32_t Translate(int32_t reply) const;
};

// Every record, by code.
std::span<const QxModelRecord> QxModels();

// The record of a stored code (999 included); null for any other code,
// which the frame answers with -1000.
const QxModelRecord *QxModelFor(uint16_t storedModel);

// Index of an embedded driver library by stored code (121, 221, 600): 0 to
// kEmbeddedModels - 1, -1 for any other code.
constexpr int kEmbeddedModels = 3;
int QxEmbeddedIndex(int32_t storedModel);

// A unit behind a NetPod (accepted codes 30, 129, 169, 601) follows the
// record of its family's directly connected model in its settings section,
// its family and its history record; its single-document start takes its
// own number of steps.
struct QxNetPodModel {
    uint16_t accepted;
    uint16_t direct;
    int8_t docStartSteps;
};
const QxNetPodModel *QxNetPodModelFor(uint16_t netModel);

// The record whose unit facts apply to a connection: its own, or for a unit
// behind a NetPod that of the family's direct model; null when there is
// none (no record, or a NetModel the client does not know).
const QxModelRecord *QxUnitRecord(uint16_t storedModel, uint16_t netModel);

// The settings section of a unit and the steps a single-document start
// applies from it: its record's, or for a unit behind a NetPod those of the
// family it follows; {null, 0} when it has none.
struct QxUnitSection {
    const char *section;
    int steps;
    bool mocrE13bOnly = false;
};
QxUnitSection QxSectionOf(uint16_t storedModel, uint16_t netModel);

// The family of a unit: its record's, or for a unit behind a NetPod that of
// NetModel; QxFamily::NetPod for a code without a record or a NetModel the
// client does not know.
QxFamily QxFamilyOf(uint16_t storedModel, uint16_t netModel);

// ---- unit layouts ----
// The layout of a unit's bytes, as QxFamilyOf picks its family: its
// record's, or for a unit behind a NetPod that of NetModel's family; the
// NetPod's own (the sense key only) for a NetModel the client does not know.
const QxUnitLayout &QxUnitLayoutOf(uint16_t storedModel, uint16_t netModel);

// Stored code for an accepted QxUnit code: 650 -> 602, NetPod codes -> 999,
// the other accepted codes unchanged; 0 for a code QXConnect refuses.
uint16_t QxStoredModel(int32_t acceptedCode);
bool QxIsNetPodCode(int32_t code);

#endif // QX_MODELS_H
