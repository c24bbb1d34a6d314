// The model records.
#include "services/QxModels.h"

#include "services/QxDocOps.h"
#include "services/QxConnectOps.h"
#include "services/QxDriverTable.h"
#include "services/QxReplyTables.h"
#include "services/QxServiceOps.h"

namespace {

// The entry a driver registered in its table, read at each call.
template <class Ops, auto Member>
auto Entry() {
    // Null means either that no driver is registered or that it left this member empty, so callers
    // need a single test before the call.
    const Ops *ops = QxDriver<Ops>();
    return ops != nullptr ? ops->*Member : nullptr;
}

// The counterpart of Entry for embedded libraries, whose tables are found by model number instead
// of by type. Unloading them registers a table with empty members, for which this gives null.
template <int16_t Model, auto Member>
auto Embedded() {
    const QxEmbeddedDriverOps *ops = QxEmbeddedDriver(Model);
    return ops != nullptr ? ops->*Member : nullptr;
}

// The operations every driver of a USB unit fills: the reservation, the
// firmware download, the history command, the MICR signal reads and the
// serial number; kDriverOps also the builder setting and the image
// calibration.
template <class Ops>
constexpr QxUnitOps kUsbOps{&Entry<Ops, &Ops::Reserved>,
                            &Entry<Ops, &Ops::Release>,
                            nullptr,
                            nullptr,
                            &Entry<Ops, &Ops::DownloadFirmware>,
                            &Entry<Ops, &Ops::HistoryCommand>,
                            &Entry<Ops, &Ops::ReadCMC7Signal>,
                            &Entry<Ops, &Ops::ReadE13BSignal>,
                            &Entry<Ops, &Ops::SetSerialNumber>};
// Starts from kUsbOps and fills the two places left null there. Keeping them apart means that a
// driver used through kUsbOps alone, as Qx900DriverOps is, need not have these two members.
template <class Ops>
constexpr QxUnitOps WithSettings() {
    QxUnitOps ops = kUsbOps<Ops>;
    ops.builderSetting = &Entry<Ops, &Ops::BuilderSetting>;
    ops.imageCalibration = &Entry<Ops, &Ops::ImageCalibration>;
    return ops;
}
template <class Ops>
constexpr QxUnitOps kDriverOps = WithSettings<Ops>();
// An embedded driver library: the firmware download and the history
// command; the QX120 RS-232 library also the builder setting, the image
// calibration and the serial number.
template <int16_t Model, bool Qx120Rs>
constexpr QxUnitOps kEmbeddedOps{nullptr,
                                 nullptr,
                                 Qx120Rs ? &Embedded<Model, &QxEmbeddedDriverOps::BuilderSetting> : nullptr,
                                 Qx120Rs ? &Embedded<Model, &QxEmbeddedDriverOps::ImageCalibration> : nullptr,
                                 &Embedded<Model, &QxEmbeddedDriverOps::DownloadFirmware>,
                                 &Embedded<Model, &QxEmbeddedDriverOps::HistoryCommand>,
                                 nullptr,
                                 nullptr,
                                 Qx120Rs ? &Embedded<Model, &QxEmbeddedDriverOps::SetSerialNumber> : nullptr};

// Refuses nothing; rows with refusals build their sets with QxValues instead.
constexpr QxStartRefusals kNone{0, 0};

// clang-format off
constexpr QxModelRecord kModels[] = {
    // code, slot, link, family, reply table, 16-bit replies, section, steps, embedded,
    // history size, flags, refusals of QXDocHandle and QXAutoDocHandle, "already open",
    // the NetPod fallback, the operations, the diagnostics and calibration operations,
    // the connect family's operations
    {31, 0, QxLink::Local, QxFamily::Qx31, ConvertiReply_Qx31,  false, "QX31",  2, -1, 40,
     kModelCountsOpens | kModelKeepsDocReply | kModelMicroHoleScanModes | kModelRunWaits | kModelThresholdBackground |
         kModelCropsInKit,
     kNone, kNone,
     5, "Qx31_USB_as_Qx31_NetPod", 30,
     kDriverOps<Qx31DriverOps>, &kQx31ServiceOps,
     &kQx31DocOps, &kQx31ConnectOps},
    {120, 1, QxLink::Local, QxFamily::Qx120, ConvertiReply_Qx120, false, "QX120", 3, -1, 48,
     kModelCountsOpens | kModelRunWaits | kModelThresholdBackground | kModelCropsInKit,
     kNone, {0, QxValues({0, 5})},
     5, "Qx120_USB_as_Qx120_NetPod", 129,
     kDriverOps<Qx120DriverOps>, &kQx120ServiceOps,
     &kQx120DocOps, &kQx120ConnectOps},
    {121, 4, QxLink::Local, QxFamily::Qx120, ConvertiReply_Qx120, false, nullptr, 0, 0, 0,
     kModelRunWaits,
     kNone, kNone,
     5, nullptr, 0,
     kEmbeddedOps<121, true>, &kQx121ServiceOps,
     &kQx121DocOps, &kQx121ConnectOps},
    {130, 3, QxLink::Ip, QxFamily::Qx120, ConvertiReply_Qx120, false, nullptr, 0, -1, 0,
     kModelNumbersDocuments,
     kNone, {QxValues({2, 3}), QxValues({0, 3, 5})},
     5, nullptr, 0, {}, &kQx130ServiceOps,
     &kQx130DocOps, &kQx130ConnectOps},
    {170, 5, QxLink::Local, QxFamily::Qx170, ConvertiReply_Qx170, false, "QX170", 4, -1, 56,
     kModelCountsOpens | kModelMicroHoleScanModes | kModelRunWaits | kModelThresholdBackground |
         kModelInkCartridge | kModelCropsInKit | kModelSensitivityTypeMask | kModelCompensationEx |
         kModelLibraryTests,
     kNone, kNone,
     5, "Qx170_USB_as_Qx170_NetPod", 169,
     kDriverOps<Qx170DriverOps>, &kQx170ServiceOps,
     &kQx170DocOps, &kQx170ConnectOps},
    {171, 6, QxLink::Sharing, QxFamily::Qx170, ConvertiReply_Qx170, true,  nullptr, 0, -1, 0,
     kModelHistoryReadOrClear,
     kNone, kNone,
     5, nullptr, 0, {}, &kQx171ServiceOps,
     &kQx171DocOps, &kQx171ConnectOps},
    {221, 7, QxLink::Local, QxFamily::Qx220, ConvertiReply_Qx220, false, nullptr, 0, 1, 0,
     kModelRunWaits,
     {QxValues({2, 3}), QxValues({4, 5})}, {QxValues({2, 3}), QxValues({0, 3, 4, 5})},
     5, nullptr, 0, kEmbeddedOps<221, false>, &kQx221ServiceOps,
     &kQx221DocOps, &kQx221ConnectOps},
    {600, 8, QxLink::Local, QxFamily::Qx6xx, ConvertiReply_Qx6xx, false, nullptr, 0, 2, 0,
     kModelRunWaits,
     {0, QxValues({5})}, {0, QxValues({0, 5})},
     16, nullptr, 0, kEmbeddedOps<600, false>, &kQx600ServiceOps,
     &kQx600DocOps, &kQx600ConnectOps},
    {602, 9, QxLink::Local, QxFamily::Qx6xx, ConvertiReply_Qx6xx, false, "QX640", 3, -1, 60,
     kModelCountsOpens | kModelMicroHoleScanModes | kModelRunWaits | kModelThresholdBackground | kModelInkCartridge |
         kModelCropsInKit | kModelFillsWholeHistory | kModelMutesDoubleLeafing | kModelRefusesFlashRead |
         kModelMocrE13bOnly,
     {0, QxValues({5})}, {0, QxValues({0, 5})},
     16, "Qx640_USB_as_Qx640_NetPod", 601,
     kDriverOps<Qx6xxDriverOps>, &kQx602ServiceOps,
     &kQx602DocOps, &kQx602ConnectOps},
    {901, 10, QxLink::Local, QxFamily::Qx900, ConvertiReply_Qx900, false, "QX900", 0, -1, 56,
     kModelMocrE13bOnly,
     kNone, kNone,
     5, nullptr, 0,
     kUsbOps<Qx900DriverOps>, &kQx901ServiceOps,
     &kQx901DocOps, &kQx901ConnectOps},
    // The single-pass network client answers in API terms already.
    {999, -1, QxLink::NetPod, QxFamily::NetPod, nullptr,             false, nullptr, 0, -1, 0,
     kModelNumbersDocuments,
     kNone, kNone,
     5, nullptr, 0, {}, &kNetPodServiceOps,
     &kNetPodDocOps, &kNetPodConnectOps},
};

// Each row holds the code a caller gives, the code of the directly connected model whose record
// applies, and the document start steps over the network. The second must exist in kModels, or
// QxUnitRecord finds no record. The steps can differ from the record's: 169 leads to 170, which
// has 4 steps locally but 3 here.
constexpr QxNetPodModel kNetPodModels[] = {
    {30,  31,  2},
    {129, 120, 3},
    {169, 170, 3},
    {601, 602, 3},
};
// clang-format on

} // namespace

// Zero passes through untouched, and so does every reply of a record without a table, as the
// NetPod one.
int32_t QxModelRecord::Translate(int32_t reply) const {
    if (reply == 0 || replyTable == nullptr)
        return reply;
    // For a 16-bit record the upper half is dropped and the sign restored before the lookup: 65535
    // arrives as -1, the form a negative reply has in the table's terms.
    return replyTable(reply16Bit ? static_cast<int16_t>(reply) : reply);
}

// The view covers a constant array, so it stays valid for the whole run.
std::span<const QxModelRecord> QxModels() { return kModels; }

// Takes stored codes. Accepted codes such as 650 or 129 have no record of their own and give null;
// QxStoredModel turns them into stored ones first.
const QxModelRecord *QxModelFor(uint16_t storedModel) {
    for (const QxModelRecord &m : kModels)
        if (m.code == storedModel)
            return &m;
    return nullptr;
}

// Gives 0 for 121, 1 for 221 and 2 for 600, and -1 for a model without an embedded library or an
// unknown code. The range is tested before narrowing, since 65657 would otherwise become 121 and
// match.
int QxEmbeddedIndex(int32_t storedModel) {
    const QxModelRecord *m =
        storedModel > 0 && storedModel <= 0xFFFF ? QxModelFor(static_cast<uint16_t>(storedModel)) : nullptr;
    return m != nullptr ? m->embeddedIndex : -1;
}

// Searches by the accepted code, not the direct one: 129 is found, 120 is not.
const QxNetPodModel *QxNetPodModelFor(uint16_t netModel) {
    for (const QxNetPodModel &m : kNetPodModels)
        if (m.accepted == netModel)
            return &m;
    return nullptr;
}

// Finds the record that describes the physical unit. The network model counts just when the stored
// one is the NetPod client: 999 with 169 gives the record of 170, while 170 gives its own whatever
// the second argument. The result is null for an unknown stored model, and for 999 with a network
// model not in kNetPodModels, so callers must test it.
const QxModelRecord *QxUnitRecord(uint16_t storedModel, uint16_t netModel) {
    const QxModelRecord *m = QxModelFor(storedModel);
    if (m == nullptr || m->link != QxLink::NetPod)
        return m;
    const QxNetPodModel *n = QxNetPodModelFor(netModel);
    return n != nullptr ? QxModelFor(n->direct) : nullptr;
}

QxUnitSection QxSectionOf(uint16_t storedModel, uint16_t netModel) {
    const QxModelRecord *m = QxUnitRecord(storedModel, netModel);
    if (m == nullptr)
        return {nullptr, 0};
    // A record whose code differs from the stored model was reached through the NetPod client, so
    // the network steps replace its own: 170 gives 4, but 999 with 169 gives 3. Section and flags
    // still come from the direct model's record.
    const QxNetPodModel *n = storedModel == m->code ? nullptr : QxNetPodModelFor(netModel);
    return {m->section, n != nullptr ? n->docStartSteps : m->docStartSteps, (m->flags & kModelMocrE13bOnly) != 0};
}

// A unit that cannot be resolved counts as NetPod, so the caller gets a family in every case.
QxFamily QxFamilyOf(uint16_t storedModel, uint16_t netModel) {
    const QxModelRecord *m = QxUnitRecord(storedModel, netModel);
    return m != nullptr ? m->family : QxFamily::NetPod;
}

// ---- unit layouts ----
const QxUnitLayout &QxUnitLayoutOf(uint16_t storedModel, uint16_t netModel) {
    const QxModelRecord *m = QxUnitRecord(storedModel, netModel);
    return m != nullptr ? *m->layout : kNetPodLayout;
}
// ----

bool QxIsNetPodCode(int32_t code) { return code >= 0 && code <= 0xFFFF && QxNetPodModelFor(code) != nullptr; }

// Turns the code a caller gives into the one the records are kept under, or 0 if it is not
// accepted: 650 becomes 602, 129 becomes 999, 120 stays 120.
uint16_t QxStoredModel(int32_t acceptedCode) {
    // The QX650 is driven as the QX640.
    if (acceptedCode == 650)
        return 602;
    // The four network codes all become 999, so the caller must keep the original code to pass as
    // the network model to QxUnitRecord and the functions built on it.
    if (QxIsNetPodCode(acceptedCode))
        return 999;
    // 999 has a record and would pass the search below, yet it names no particular unit, so it is
    // refused as input. The range test keeps a larger number from matching once cut to 16 bits, as
    // 65656 would become 120.
    if (acceptedCode == 999 || acceptedCode < 0 || acceptedCode > 0xFFFF)
        return 0;
    return QxModelFor(static_cast<uint16_t>(acceptedCode)) != nullptr ? static_cast<uint16_t>(acceptedCode) : 0;
}
