// The model records: the per-model facts the exports read, written out as
// the unit families fix them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "QxFrame.h"
#include "services/QxApiState.h"
#include "services/QxDocOps.h"
#include "services/QxDriverTable.h"
#include "services/QxModels.h"
#include "services/QxReplyTables.h"
#include "services/QxServiceOps.h"

namespace {

TEST(ModelRecords, EveryStoredCodeHasOneAndNoOtherCodeHasAny) {
    const uint16_t stored[] = {31, 120, 121, 130, 170, 171, 221, 600, 602, 901, 999};
    ASSERT_EQ(QxModels().size(), std::size(stored));
    for (uint16_t code : stored) {
        const QxModelRecord *m = QxModelFor(code);
        ASSERT_NE(m, nullptr) << code;
        EXPECT_EQ(m->code, code);
    }
    // Accepted-only codes (650, the NetPod codes) and strangers have none.
    for (uint16_t code : {0, 30, 129, 169, 601, 640, 650, 998, 1000, 65535})
        EXPECT_EQ(QxModelFor(code), nullptr) << code;
}

// Driver reply 13 and a 16-bit -32 through each model's table: the QX31 and
// QX170 tables pass both, QX120 and QX900 renumber 13 as 19, QX220 and QX6xx
// as 7; only the sharing client's replies are widened from 16 bits; the
// single-pass client's pass unchanged.
TEST(ModelRecords, ReplyTableChoice) {
    struct Case {
        uint16_t model;
        QxReplyTable table;
        int32_t reply13;
        int32_t reply0xFFE0;
    };
    const Case cases[] = {
        {31, ConvertiReply_Qx31, 13, 0xFFE0},   {120, ConvertiReply_Qx120, 19, 0xFFE0},
        {121, ConvertiReply_Qx120, 19, 0xFFE0}, {130, ConvertiReply_Qx120, 19, 0xFFE0},
        {170, ConvertiReply_Qx170, 13, 0xFFE0}, {171, ConvertiReply_Qx170, 13, -32},
        {221, ConvertiReply_Qx220, 7, 0xFFE0},  {600, ConvertiReply_Qx6xx, 7, 0xFFE0},
        {602, ConvertiReply_Qx6xx, 7, 0xFFE0},  {901, ConvertiReply_Qx900, 19, 0xFFE0},
        {999, nullptr, 13, 0xFFE0},
    };
    for (const Case &c : cases) {
        const QxModelRecord *m = QxModelFor(c.model);
        ASSERT_NE(m, nullptr) << c.model;
        EXPECT_EQ(m->replyTable, c.table) << c.model;
        EXPECT_EQ(m->Translate(0), 0) << c.model;
        EXPECT_EQ(m->Translate(13), c.reply13) << c.model;
        EXPECT_EQ(m->Translate(0xFFE0), c.reply0xFFE0) << c.model;
        EXPECT_EQ(QxTranslateForModel(c.model, 13), c.reply13) << c.model;
    }
}

// Who counts connects, keeps the QX31 document reply, raises micro-hole scan
// modes, waits for the run's end, numbers the documents itself, reads the
// section's keys at image reads and run starts, counts ink drops, crops in
// the kit (a clear-black threshold goes to no unit), and fills its whole
// history record; the
// settings section, the single-document start steps, the embedded library,
// the family and the size of the history record.
TEST(ModelRecords, FlagsSectionsAndSteps) {
    struct Case {
        uint16_t model;
        uint32_t flags;
        const char *section;
        int steps;
        int embedded;
        QxFamily family;
        size_t history;
    };
    const uint32_t opens = kModelCountsOpens, doc = kModelKeepsDocReply, mh = kModelMicroHoleScanModes,
                   waits = kModelRunWaits, numbers = kModelNumbersDocuments, bg = kModelThresholdBackground,
                   ink = kModelInkCartridge, crops = kModelCropsInKit,
                   whole = kModelFillsWholeHistory, typeMask = kModelSensitivityTypeMask,
                   mutes = kModelMutesDoubleLeafing, readOrClear = kModelHistoryReadOrClear,
                   cisEx = kModelCompensationEx, tests = kModelLibraryTests, noFlash = kModelRefusesFlashRead,
                   e13b = kModelMocrE13bOnly;
    const Case cases[] = {
        {31, opens | doc | mh | waits | bg | crops, "QX31", 2, -1, QxFamily::Qx31, 40},
        {120, opens | waits | bg | crops, "QX120", 3, -1, QxFamily::Qx120, 48},
        {121, waits, nullptr, 0, 0, QxFamily::Qx120, 0},
        {130, numbers, nullptr, 0, -1, QxFamily::Qx120, 0},
        {170, opens | mh | waits | bg | ink | crops | typeMask | cisEx | tests, "QX170", 4, -1, QxFamily::Qx170, 56},
        {171, readOrClear, nullptr, 0, -1, QxFamily::Qx170, 0},
        {221, waits, nullptr, 0, 1, QxFamily::Qx220, 0},
        {600, waits, nullptr, 0, 2, QxFamily::Qx6xx, 0},
        {602, opens | mh | waits | bg | ink | crops | whole | mutes | noFlash | e13b, "QX640", 3, -1, QxFamily::Qx6xx, 60},
        {901, e13b, "QX900", 0, -1, QxFamily::Qx900, 56},
        {999, numbers, nullptr, 0, -1, QxFamily::NetPod, 0},
    };
    for (const Case &c : cases) {
        const QxModelRecord *m = QxModelFor(c.model);
        ASSERT_NE(m, nullptr) << c.model;
        EXPECT_EQ(m->flags, c.flags) << c.model;
        EXPECT_STREQ(m->section != nullptr ? m->section : "", c.section != nullptr ? c.section : "") << c.model;
        EXPECT_EQ(m->docStartSteps, c.steps) << c.model;
        EXPECT_EQ(m->embeddedIndex, c.embedded) << c.model;
        EXPECT_EQ(QxEmbeddedIndex(c.model), c.embedded) << c.model;
        EXPECT_EQ(m->family, c.family) << c.model;
        EXPECT_EQ(m->historySize, c.history) << c.model;
    }
    EXPECT_EQ(QxEmbeddedIndex(0), -1);
    EXPECT_EQ(QxEmbeddedIndex(-121), -1);
    EXPECT_EQ(QxEmbeddedIndex(65536 + 121), -1);
}

// How each unit is reached, which reply besides 0 and 14 a connect takes as
// success, and the settings key that looks for a missing unit behind a
// NetPod of its family.
TEST(ModelRecords, ConnectFacts) {
    struct Case {
        uint16_t model;
        QxLink link;
        int32_t alreadyOpen;
        const char *fallbackKey;
        uint16_t netPodCode;
    };
    const Case cases[] = {
        {31, QxLink::Local, 5, "Qx31_USB_as_Qx31_NetPod", 30},
        {120, QxLink::Local, 5, "Qx120_USB_as_Qx120_NetPod", 129},
        {121, QxLink::Local, 5, nullptr, 0},
        {130, QxLink::Ip, 5, nullptr, 0},
        {170, QxLink::Local, 5, "Qx170_USB_as_Qx170_NetPod", 169},
        {171, QxLink::Sharing, 5, nullptr, 0},
        {221, QxLink::Local, 5, nullptr, 0},
        {600, QxLink::Local, 16, nullptr, 0},
        {602, QxLink::Local, 16, "Qx640_USB_as_Qx640_NetPod", 601},
        {901, QxLink::Local, 5, nullptr, 0},
        {999, QxLink::NetPod, 5, nullptr, 0},
    };
    for (const Case &c : cases) {
        const QxModelRecord *m = QxModelFor(c.model);
        ASSERT_NE(m, nullptr) << c.model;
        EXPECT_EQ(m->link, c.link) << c.model;
        EXPECT_EQ(m->alreadyOpen, c.alreadyOpen) << c.model;
        EXPECT_STREQ(m->netPodFallbackKey != nullptr ? m->netPodFallbackKey : "",
                     c.fallbackKey != nullptr ? c.fallbackKey : "")
            << c.model;
        EXPECT_EQ(m->netPodCode, c.netPodCode) << c.model;
        // The NetPod code of a family is one the client accepts.
        EXPECT_EQ(QxIsNetPodCode(c.netPodCode), c.netPodCode != 0) << c.model;
    }
}

TEST(ModelRecords, NetPodUnitsFollowTheirFamilysDirectModel) {
    struct Case {
        uint16_t accepted, direct;
        int steps;
        QxFamily family;
        size_t history;
    };
    for (const Case &c : {Case{30, 31, 2, QxFamily::Qx31, 40}, Case{129, 120, 3, QxFamily::Qx120, 48},
                          Case{169, 170, 3, QxFamily::Qx170, 56}, Case{601, 602, 3, QxFamily::Qx6xx, 60}}) {
        const QxNetPodModel *n = QxNetPodModelFor(c.accepted);
        ASSERT_NE(n, nullptr) << c.accepted;
        EXPECT_EQ(n->direct, c.direct);
        EXPECT_EQ(n->docStartSteps, c.steps);
        EXPECT_TRUE(QxIsNetPodCode(c.accepted));
        EXPECT_EQ(QxUnitRecord(999, c.accepted), QxModelFor(c.direct));
        EXPECT_EQ(QxFamilyOf(999, c.accepted), c.family);
        EXPECT_EQ(QxUnitRecord(999, c.accepted)->historySize, c.history);
    }
    EXPECT_EQ(QxUnitRecord(999, 0), nullptr);
    EXPECT_EQ(QxUnitRecord(999, 31), nullptr);
    EXPECT_EQ(QxUnitRecord(650, 0), nullptr);
    EXPECT_EQ(QxFamilyOf(999, 0), QxFamily::NetPod);
    EXPECT_EQ(QxUnitRecord(171, 169), QxModelFor(171));
    for (int32_t code : {0, 31, 120, 170, 602, 999, -30, 65536 + 30})
        EXPECT_FALSE(QxIsNetPodCode(code)) << code;
    // The section a unit's start settings come from, by stored and net code,
    // and whether its software MICR knows only E13B (the QX640's and QX900's).
    struct Section {
        uint16_t model, netModel;
        const char *section;
        int steps;
        bool e13bOnly;
    };
    const Section sections[] = {
        {31, 0, "QX31", 2, false},     {120, 0, "QX120", 3, false},   {170, 0, "QX170", 4, false},
        {602, 0, "QX640", 3, true},    {999, 30, "QX31", 2, false},   {999, 129, "QX120", 3, false},
        {999, 169, "QX170", 3, false}, {999, 601, "QX640", 3, true},  {999, 31, nullptr, 0, false},
        {999, 0, nullptr, 0, false},   {121, 0, nullptr, 0, false},   {130, 0, nullptr, 0, false},
        {171, 0, nullptr, 0, false},   {221, 0, nullptr, 0, false},   {600, 0, nullptr, 0, false},
        {901, 0, "QX900", 0, true},    {650, 0, nullptr, 0, false},   {0, 30, nullptr, 0, false},
    };
    for (const Section &c : sections) {
        const QxUnitSection s = QxSectionOf(c.model, c.netModel);
        EXPECT_STREQ(s.section != nullptr ? s.section : "", c.section != nullptr ? c.section : "") << c.model;
        EXPECT_EQ(s.steps, c.steps) << c.model << "/" << c.netModel;
        EXPECT_EQ(s.mocrE13bOnly, c.e13bOnly) << c.model << "/" << c.netModel;
    }
}

// -39 (Stamp) and -47 (Sorter) of QXDocHandle and QXAutoDocHandle, for every
// value 0 to 6.
TEST(ModelRecords, StartRefusals) {
    struct Case {
        uint16_t model;
        bool run;
        std::initializer_list<int> stamps;
        std::initializer_list<int> sorters;
    };
    const Case cases[] = {
        {31, false, {}, {}},     {31, true, {}, {}},
        {120, false, {}, {}},    {120, true, {}, {0, 5}},
        {121, true, {}, {}},     {130, true, {2, 3}, {0, 3, 5}},
        {170, false, {}, {}},    {170, true, {}, {}},
        {221, false, {2, 3}, {4, 5}}, {221, true, {2, 3}, {0, 3, 4, 5}},
        {600, false, {}, {5}},   {600, true, {}, {0, 5}},
        {602, false, {}, {5}},   {602, true, {}, {0, 5}},
        {901, true, {}, {}},     {999, true, {}, {}},
    };
    for (const Case &c : cases) {
        const QxModelRecord *m = QxModelFor(c.model);
        ASSERT_NE(m, nullptr) << c.model;
        const QxStartRefusals &r = c.run ? m->runRefusals : m->docRefusals;
        for (int v = -1; v <= 40; ++v) {
            bool stamp = false, sorter = false;
            for (int s : c.stamps)
                stamp = stamp || s == v;
            for (int s : c.sorters)
                sorter = sorter || s == v;
            EXPECT_EQ(r.RefusesStamp(v), stamp) << c.model << " run " << c.run << " stamp " << v;
            EXPECT_EQ(r.RefusesSorter(v), sorter) << c.model << " run " << c.run << " sorter " << v;
        }
    }
}

// An operation without meaning answers 0 for a stored code and -1000 for
// any other, 650 and the NetPod codes included (never stored as such).
TEST(ModelRecords, NoOperationAnswers) {
    for (uint16_t code : {31, 120, 121, 130, 170, 171, 221, 600, 602, 901, 999})
        EXPECT_EQ(QxNoOperation(code).reply, 0) << code;
    for (uint16_t code : {0, 30, 129, 169, 601, 650, 1000})
        EXPECT_EQ(QxNoOperation(code).kind, QxAnswerKind::Unhandled) << code;
    EXPECT_EQ(QxUnhandled().reply, -1000);
}

// The frame reads the record of the stored code: a record holding a code no
// model has answers -1000 whatever the export would do, and a driver
// reply of a known model goes through its table.
TEST(ModelRecords, FrameLooksUpTheRecordOfTheCallsModel) {
    const int16_t h = 20;
    {
        std::lock_guard<std::mutex> lock(QxConnectionTableLock());
        ConnectionTable[h] = ConnectionRecord{};
        ConnectionTable[h].Connected = kRecordConnected;
        ConnectionTable[h].Model = 650;
    }
    const QxModelRecord *seen = QxModelFor(31);
    EXPECT_EQ(QxFrame("QXTest", 0, h,
                      [&](QxFrameCall &c) {
                          seen = c.unit;
                          return QxNoOperation(c.model);
                      }),
              -1000);
    EXPECT_EQ(seen, nullptr);
    {
        std::lock_guard<std::mutex> lock(QxConnectionTableLock());
        ConnectionTable[h].Model = 171;
    }
    EXPECT_EQ(QxFrame("QXTest", 0, h,
                      [&](QxFrameCall &c) {
                          seen = c.unit;
                          return QxDriverReply(0xFFE0);
                      }),
              -32);
    EXPECT_EQ(seen, QxModelFor(171));
    std::lock_guard<std::mutex> lock(QxConnectionTableLock());
    ConnectionTable[h] = ConnectionRecord{};
}

} // namespace

namespace {

// Which models carry the operations of one argument line: the reservation
// (31, 120, 170, 602, 901), the builder setting and the image calibration
// (31, 120, 121 through its embedded library, 170, 602), the firmware
// download and the history command (every USB and embedded driver), the
// MICR signal reads (the USB drivers) and the serial number (the USB
// drivers and 121).
TEST(ModelRecords, UnitOperations) {
    struct Case {
        uint16_t model;
        bool reserve, settings, service;
    };
    const Case cases[] = {{31, true, true, true},      {120, true, true, true},     {121, false, true, true},
                          {130, false, false, false},  {170, true, true, true},     {171, false, false, false},
                          {221, false, false, true},   {600, false, false, true},   {602, true, true, true},
                          {901, true, false, true},    {999, false, false, false}};
    for (const Case &c : cases) {
        const QxUnitOps &ops = QxModelFor(c.model)->ops;
        EXPECT_EQ(ops.reserve != nullptr, c.reserve) << c.model;
        EXPECT_EQ(ops.release != nullptr, c.reserve) << c.model;
        EXPECT_EQ(ops.builderSetting != nullptr, c.settings) << c.model;
        EXPECT_EQ(ops.imageCalibration != nullptr, c.settings) << c.model;
        EXPECT_EQ(ops.downloadFirmware != nullptr, c.service) << c.model;
        EXPECT_EQ(ops.historyCommand != nullptr, c.service) << c.model;
        const bool usb = c.service && QxModelFor(c.model)->embeddedIndex < 0;
        EXPECT_EQ(ops.readCMC7Signal != nullptr, usb) << c.model;
        EXPECT_EQ(ops.readE13BSignal != nullptr, usb) << c.model;
        EXPECT_EQ(ops.setSerialNumber != nullptr, usb || c.model == 121) << c.model;
    }
    // The entry is the one registered at the call; without one, -1000.
    const Qx31DriverOps *was = QxDriver<Qx31DriverOps>();
    Qx31DriverOps standIn{};
    standIn.Reserved = [](HWND, int32_t timeout) { return timeout == 100 ? 7 : 0; };
    QxRegisterDriver(&standIn);
    EXPECT_EQ(QxCallUnitOp(QxModelFor(31)->ops.reserve, nullptr, 100), 7);
    EXPECT_EQ(QxCallUnitOp(QxModelFor(31)->ops.release, nullptr), -1000);
    QxRegisterDriver<Qx31DriverOps>(nullptr);
    EXPECT_EQ(QxCallUnitOp(QxModelFor(31)->ops.reserve, nullptr, 100), -1000);
    QxRegisterDriver(was);
}

} // namespace

namespace {

using Presence = std::function<bool(const QxModelRecord &)>;

// The record's table has the entry op.
template <class Table, class Op>
Presence Entry(const Table *QxModelRecord::*table, Op Table::*op) {
    return [table, op](const QxModelRecord &m) { return m.*table != nullptr && ((m.*table)->*op).call != nullptr; };
}
template <class Op>
Presence Service(Op QxServiceOps::*op) {
    return Entry(&QxModelRecord::service, op);
}

// Which stored models have what the case names.
struct PresenceCase {
    const char *name;
    Presence has;
    std::set<uint16_t> models;
};
void ExpectPresence(std::initializer_list<PresenceCase> cases) {
    for (const PresenceCase &c : cases)
        for (const QxModelRecord &m : QxModels())
            EXPECT_EQ(c.has(m), c.models.count(m.code) == 1) << c.name << " on " << m.code;
}
// The exports that reach the record's unit operation first.
template <class Unit, class Op>
Presence UnitOrService(Unit QxUnitOps::*unit, Op QxServiceOps::*op) {
    return [unit, op](const QxModelRecord &m) { return m.ops.*unit != nullptr || Service(op)(m); };
}

// Which stored models each diagnostics, calibration and settings export
// reaches; every other stored model answers 0 without input or output.
TEST(ModelRecords, ServiceOperations) {
    using S = QxServiceOps;
    using U = QxUnitOps;
    ExpectPresence({
        {"MIDELPinchRoller", Service(&S::pinchRoller), {31}},
        {"DVK_F1", Service(&S::setConfiguration), {121, 130, 999}},
        {"QXBuilderSetting", UnitOrService(&U::builderSetting, &S::builderSetting), {31, 120, 121, 130, 170, 602}},
        {"QXCalibrationMICR", Service(&S::calibrationMICR), {120, 121, 130, 600, 602, 901}},
        {"QXDumpPeripheralMemory", Service(&S::dumpPeripheralMemory), {120, 130, 170, 602, 901}},
        {"QXGetPWMValues", Service(&S::getPWMValues), {31, 170, 602}},
        {"QXImageCalibration", UnitOrService(&U::imageCalibration, &S::imageCalibration),
         {31, 120, 121, 130, 170, 602, 901, 999}},
        {"QXInkDetectionReadBytes", Service(&S::inkDetectionReadBytes), {31, 120}},
        {"QXInkDetectionSendCmd", Service(&S::inkDetectionSendCmd), {31, 120}},
        {"QXInkDetectorCalibration", Service(&S::inkDetectorCalibration), {31, 120}},
        {"QXModifyPWMUltraViolet", Service(&S::modifyPWMUltraViolet), {170, 602, 999}},
        {"QXMoveMotor", Service(&S::moveMotor), {31}},
        {"QXPhotosCalibrationEx", Service(&S::photosCalibration), {31, 120, 121, 130, 170, 602, 999}},
        {"QXReadAD", Service(&S::readAD), {31}},
        {"QXReadBytesDoubleleafing", Service(&S::readBytesDoubleLeafing), {170}},
        {"QXReadCMC7Signal", UnitOrService(&U::readCMC7Signal, &S::readCMC7Signal),
         {31, 120, 130, 170, 602, 901, 999}},
        {"QXReadCodelineWhitOCR", Service(&S::readCodelineWhitOCR), {31, 120, 170, 602}},
        {"QXReadE13BSignal", UnitOrService(&U::readE13BSignal, &S::readE13BSignal),
         {31, 120, 130, 170, 602, 901, 999}},
        {"QXReadFeederMotorAD", Service(&S::readFeederMotorAD), {170}},
        {"QXReadImageOCR", Service(&S::readImageOCR), {170, 602}},
        {"QXReadPhotosValue", Service(&S::readPhotosValue), {31, 170, 602}},
        {"QXReadScannerData", Service(&S::readScannerData), {31, 170, 602}},
        {"QXReadTimeSampleMICR", Service(&S::readTimeSampleMICR), {31, 120, 121, 130, 170, 602, 999}},
        {"QXReadTrimmerMICR", Service(&S::readTrimmerMICR), {31, 120, 121, 130, 170, 602, 999}},
        {"QXReceiveBytes", Service(&S::receiveBytes), {31}},
        {"QXReloadImage", Service(&S::reloadImage), {130, 170, 602}},
        {"QXScannerCalibrationOld", Service(&S::scannerCalibration), {31, 120, 121, 130, 170, 602, 901, 999}},
        {"QXSendBytes", Service(&S::sendBytes), {31}},
        {"QXSetDiagnosticMode", Service(&S::setDiagnosticMode), {120, 121, 130, 170, 999}},
        {"QXSetInImageCalibration", Service(&S::setInImageCalibration), {120, 121, 130}},
        {"QXSetPWMValues", Service(&S::setPWMValues), {170, 602}},
        {"QXSetScannerLight", Service(&S::setScannerLight), {120, 170}},
        {"QXSetSerialNumber", UnitOrService(&U::setSerialNumber, &S::setSerialNumber),
         {31, 120, 121, 130, 170, 602, 901, 999}},
        {"QXSetTimeSampleMICR", Service(&S::setTimeSampleMICR), {31, 120, 121, 130, 170, 602, 999}},
        {"QXSetTrimmerMICR", Service(&S::setTrimmerMICR), {31, 120, 121, 130, 170, 602, 901, 999}},
        {"QXTestCinghia", Service(&S::testCinghia), {31, 120, 170, 602}},
        {"QXTestCinghiaEx", Service(&S::testCinghiaEx), {31, 170}},
        {"QXTestElectromagnet2", Service(&S::testElectromagnet), {170, 602}},
        {"QXTestMotor", Service(&S::testMotor), {170}},
        {"QXUltrasonicCalibration", Service(&S::ultrasonicCalibration), {31}},
        {"QXWriteAD", Service(&S::writeAD), {31}},
        // The unit settings.
        {"QXBeep", Service(&S::beep), {31, 170, 602}},
        {"QXLED", Service(&S::led), {31, 170, 602}},
        {"QXChangeStampPosition", Service(&S::changeStampPosition), {170, 600, 602, 999}},
        {"QXSetUnitSpeed", Service(&S::setUnitSpeed), {170, 602, 999}},
        {"QXDisableWaitDocument", Service(&S::disableWaitDocument), {120, 130, 170, 602, 999}},
        {"QXSetLightIntensity", Service(&S::setLightIntensity), {31, 170}},
        {"MIDELTestPWMScanner", Service(&S::testPWMScanner), {31}},
        {"QXSetOpticalWindows", Service(&S::setOpticalWindows), {120, 121}},
        {"QXSetSorterCriteria", Service(&S::setSorterCriteria), {221, 600, 602}},
        {"QXSetThresholdClearBlack", Service(&S::setThresholdClearBlack), {130, 999}},
        {"QXReadWriteUnitMessage", Service(&S::readWriteUnitMessage), {602}},
        {"QXReadCertificate", Service(&S::readCertificate), {31, 120}},
        {"QXWriteCertificate", Service(&S::writeCertificate), {31, 120}},
        {"QXInkDetectorLoadCmds", Service(&S::inkDetectorLoadCmds), {31, 120}},
        {"QXInkDetectorStatus", Service(&S::inkDetectorStatus), {31, 120}},
        {"QXInkDetectorVersion", Service(&S::inkDetectorVersion), {31, 120}},
        {"QXUltrasonicLoadCmds", Service(&S::ultrasonicLoadCmds), {31}},
        {"QXUltrasonicDLStatus", Service(&S::ultrasonicDLStatus), {31}},
        {"QXUltrasonicSensorVersion", Service(&S::ultrasonicSensorVersion), {31}},
        {"QXGetPresenceInkCartridge", Service(&S::getPresenceInkCartridge), {170}},
        {"QXSetBinarizationParameters", Service(&S::setBinarizationParameters), {31, 120, 170, 602, 901, 999}},
        {"QXUnitReserve", UnitOrService(&U::reserve, &S::reserve), {31, 120, 170, 171, 602, 901, 999}},
        {"QXUnitRelease", UnitOrService(&U::release, &S::release), {31, 120, 170, 171, 602, 901, 999}},
        // Endorsement printing; the embedded libraries' print string is
        // their shared entry.
        {"QXLoadString", Service(&S::loadString), {31, 120, 130, 170, 171, 602, 999}},
        {"QXLoadStringWithCounterEx", Service(&S::loadStringWithCounter), {120, 170, 999}},
        {"QXLoadStringWithCounterLimit", Service(&S::loadStringWithCounterLimit), {120, 170, 999}},
        {"the counter forms' other models", Service(&S::loadStringWithCounterNoLimit), {31, 221, 600, 602}},
        {"QXLoadDigitalStringWithCounter", Service(&S::loadDigitalStringWithCounter), {31, 120, 170, 602}},
        {"QXLoadMultiStrings", Service(&S::loadMultiStrings), {170, 602}},
        {"QXLoadMixedString", Service(&S::loadMixedString), {170}},
        {"QXLoadLogoToPrint", Service(&S::loadLogoToPrint), {170, 602}},
        {"the cartridge's history record", Service(&S::cartridgeHistory), {170, 602, 999}},
        {"the cartridge's counters", Service(&S::setCartridgeCounters), {170, 602, 999}},
        // The double-feed sensor.
        {"QXConfigDoubleLeafingAndDocLengthEx", Service(&S::configDoubleLeafingAndDocLength),
         {31, 120, 121, 130, 170, 171, 221, 600, 602, 901, 999}},
        {"QXConfigDoubleLeafing", Service(&S::configDoubleLeafing), {221, 600, 602}},
        {"QXConfigDoubleLeafingEx", Service(&S::configDoubleLeafingEx), {120, 121, 130, 170, 221, 600, 602, 901, 999}},
        {"QXDoubleLeafingSensibility", Service(&S::doubleLeafingSensibility),
         {120, 121, 130, 170, 221, 600, 602, 901, 999}},
        {"the older double feed's firmware", Service(&S::olderDoubleLeafing), {170}},
        {"QXSetLeaferDeltaThrust", Service(&S::setLeaferDeltaThrust), {170}},
        // Connect, downloads and history.
        {"QXUSBConnect", Service(&S::openUSB), {31}},
        {"QXDownloadFirmware", UnitOrService(&U::downloadFirmware, &S::downloadFirmware),
         {31, 120, 121, 130, 170, 221, 600, 602, 901, 999}},
        {"QXDownloadDVKModule", Service(&S::downloadDVKModule), {999}},
        {"QXRS232Configuration", Service(&S::rs232Configuration), {121}},
        // The units that the calibration library drives.
        {"letting go for the calibration library", Service(&S::letGo), {31, 170}},
        {"opening again after it", Service(&S::reopen), {31, 170}},
        {"reading back its compensation", Service(&S::reloadCompensation), {31}},
        // The units the automatic firmware update reaches.
        {"the firmware update's identify", Service(&S::fwIdentify), {31, 120, 170, 602}},
        {"its close", Service(&S::fwClose), {31, 120, 170, 602}},
        {"its open", Service(&S::fwOpen), {31, 120, 170, 602}},
        {"QXHistoryCommand", UnitOrService(&U::historyCommand, &S::historyCommand),
         {31, 120, 121, 130, 170, 171, 221, 600, 602, 901, 999}},
    });
    // Replies that bypass the model's table: the QX6xx reload and the IP
    // unit's in-image calibration; the QX6xx refuses the PWM values with
    // -1000 without reaching its driver.
    EXPECT_TRUE(QxModelFor(602)->service->reloadImage.apiReply);
    EXPECT_FALSE(QxModelFor(170)->service->reloadImage.apiReply);
    EXPECT_FALSE(QxModelFor(130)->service->reloadImage.apiReply);
    EXPECT_TRUE(QxModelFor(130)->service->setInImageCalibration.apiReply);
    EXPECT_FALSE(QxModelFor(120)->service->setInImageCalibration.apiReply);
    EXPECT_EQ(QxModelFor(602)->service->setPWMValues.call(0, nullptr, 4), -1000);
    // The single-pass client's double-feed calls answer in API terms.
    EXPECT_TRUE(QxModelFor(999)->service->configDoubleLeafingAndDocLength.apiReply);
    EXPECT_TRUE(QxModelFor(999)->service->configDoubleLeafingEx.apiReply);
    EXPECT_TRUE(QxModelFor(999)->service->doubleLeafingSensibility.apiReply);
    EXPECT_FALSE(QxModelFor(171)->service->configDoubleLeafingAndDocLength.apiReply);
    EXPECT_TRUE(QxModelFor(999)->service->historyCommand.apiReply);
    EXPECT_FALSE(QxModelFor(171)->service->historyCommand.apiReply);
    // A network unit is never reserved without end (-86), before any call.
    for (uint16_t model : {171, 999}) {
        EXPECT_TRUE(QxModelFor(model)->service->reserve.apiReply) << model;
        EXPECT_EQ(QxModelFor(model)->service->reserve.call(0, nullptr, nullptr, -1), -86) << model;
    }
}

} // namespace

namespace {

template <class Op>
Presence Doc(Op QxDocOps::*op) {
    return Entry(&QxModelRecord::doc, op);
}

// Which stored models each single-document export reaches a driver entry
// for; every other stored model answers 0 without input or output.
TEST(ModelRecords, DocOperations) {
    using D = QxDocOps;
    ExpectPresence({
        {"QXDocHandle", Doc(&D::docHandle), {31, 120, 121, 130, 170, 171, 221, 600, 602, 999}},
        {"QXReadCodeline", Doc(&D::readCodeline), {31, 120, 121, 130, 170, 171, 221, 600, 602, 999}},
        {"QXReadImageEx, read by the driver", Doc(&D::readImages), {31, 120, 121, 130, 170, 171, 221, 600, 602}},
        {"QXReadImageEx, handed out by the unit", Doc(&D::readImageFormat), {901, 999}},
        {"QXReadBadge", Doc(&D::readBadge), {31, 120, 121, 130, 170, 221, 600, 602, 999}},
        {"QXReadBadgeWithTimeout", Doc(&D::readBadgeWithTimeout), {31, 120, 121, 130, 170, 999}},
        {"QXReset", Doc(&D::reset), {31, 120, 121, 130, 170, 171, 221, 600, 602, 901, 999}},
        {"QXDocHandleAndReadImage", Doc(&D::docHandleAndReadImage), {170, 602}},
        {"QXDocHandleAndGetData", Doc(&D::docHandleAndGetData), {120, 121, 221, 600, 602}},
        {"QXDocHandleOverlapped", Doc(&D::docHandleOverlapped), {120, 121}},
        {"QXReadImagePiece", Doc(&D::readImagePiece), {120, 121, 130}},
        {"badge track 1 alone refused", [](const QxModelRecord &m) { return m.doc->refusesTrack1Only; },
         {221, 600, 602}},
    });
    // The single-pass client answers in API terms; the others' replies go
    // through their tables.
    for (const QxModelRecord &m : QxModels()) {
        const QxDocOps &d = *m.doc;
        EXPECT_EQ(d.docHandle.apiReply, m.code == 999) << m.code;
        EXPECT_EQ(d.readCodeline.apiReply, m.code == 999) << m.code;
        EXPECT_EQ(d.readBadge.apiReply, m.code == 999) << m.code;
        EXPECT_EQ(d.reset.apiReply, m.code == 999) << m.code;
        EXPECT_EQ(d.readImageFormat.apiReply, m.code == 901 || m.code == 999) << m.code;
        // Only the QX31's reads answer 1 (no document) for blocks without a
        // picture; the QX170 quiets 35 while opened for a QX120, the QX6xx
        // a double feed on request.
        EXPECT_EQ(d.noPictureReply, m.code == 31 ? 1 : 0) << m.code;
        EXPECT_EQ(d.quietWhile == nullptr, m.code != 170 && m.code != 602) << m.code;
    }
    EXPECT_EQ(QxModelFor(170)->doc->quietReply, 35);
    EXPECT_EQ(QxModelFor(170)->doc->quietWhile, &QxQx170AsQx120);
    EXPECT_EQ(QxModelFor(602)->doc->quietReply, 7);
    EXPECT_EQ(QxModelFor(602)->doc->quietWhile, &QxIgnoreDoubleLeafing);
}

} // namespace
