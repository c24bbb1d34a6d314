// The run tables the model records point to: which stored models each
// automatic-run export reaches, the replies that bypass the model's table,
// and the start checks, written out as the run exports' model lists give
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "services/QxAutoDocDrivers.h"
#include "services/QxDriverTable.h"
#include "services/QxModels.h"
#include "services/QxRunOps.h"
#include "services/QxSharingState.h"

namespace {

using Presence = std::function<bool(const QxRunOps &)>;

template <class Op>
Presence Entry(Op QxRunOps::*op) {
    return [op](const QxRunOps &r) { return (r.*op).call != nullptr; };
}
template <class Op>
Presence ApiReply(Op QxRunOps::*op) {
    return [op](const QxRunOps &r) { return (r.*op).call != nullptr && (r.*op).apiReply; };
}

const std::set<uint16_t> kStored = {31, 120, 121, 130, 170, 171, 221, 600, 602, 901, 999};

TEST(ModelRecords, EveryStoredCodeHasItsRunTable) {
    for (const QxModelRecord &m : QxModels()) {
        ASSERT_NE(m.run, nullptr) << m.code;
        EXPECT_EQ(m.run, QxRunOpsFor(m.code)) << m.code;
    }
    for (uint16_t code : {0, 30, 129, 169, 601, 650, 1000})
        EXPECT_EQ(QxRunOpsFor(code), nullptr) << code;
}

// The stored models whose run table has what has looks for, and no other.
void ExpectReaches(const char *what, const Presence &has, const std::set<uint16_t> &models) {
    for (const QxModelRecord &m : QxModels())
        EXPECT_EQ(has(*m.run), models.count(m.code) == 1) << what << " on " << m.code;
}

// Which stored models each run export reaches; every other stored model
// answers 0 without input or output.
TEST(ModelRecords, RunOperations) {
    using R = QxRunOps;
    ExpectReaches("QXAutoDocHandle", Entry(&R::start), kStored);
    ExpectReaches("QXAutoDocHandle, answered in API terms", ApiReply(&R::start), {901, 999});
    ExpectReaches("QXAutoDocHandleVB", Entry(&R::startVB), {120, 121, 221, 600, 602});
    ExpectReaches("QXAutoDocHandleVBSync", Entry(&R::startVBSync), {602});
    // The QX31's own stop raises its worker's stop flag: the run ends
    // before its next document.
    ExpectReaches("QXStopAutoDocHandle", Entry(&R::stop), {31, 120, 121, 170, 600, 602, 901, 999});
    ExpectReaches("QXStopAutoDocHandle, not mapped", ApiReply(&R::stop), {999});
    ExpectReaches("QXGetDocData", Entry(&R::document), kStored);
    ExpectReaches("QXGetDocData, not mapped", ApiReply(&R::document), {999});
    ExpectReaches("QXGetDocDataEx with the codeline alone", Entry(&R::codelineOnlyEx), {171});
    ExpectReaches("QXGetDocDataEx encoded by the unit", Entry(&R::unitEncodedEx), {999});
    ExpectReaches("QXGetDocDataEx encoded by the unit, not mapped", ApiReply(&R::unitEncodedEx), {999});
    ExpectReaches("QXGetDocDataSync", Entry(&R::documentSync), {602, 901});
    ExpectReaches("QX900AutoDocHandle and its forms", Entry(&R::callbackStart), {901});
    ExpectReaches("the driver's Wait", [](const R &r) { return r.wait != nullptr; },
                  {31, 120, 121, 170, 221, 600, 602});
    ExpectReaches("the VB forms' -39 and -47", [](const R &r) { return r.vbRefusals; }, {221, 600, 602});
    ExpectReaches("the sharing client's image path", [](const R &r) { return r.keepsImagePath; }, {171});
    // The units whose data calls wait for the end of the run are those that
    // have a Wait.
    for (const QxModelRecord &m : QxModels())
        EXPECT_EQ(m.Has(kModelRunWaits), m.run->wait != nullptr) << m.code;
}

// A mapped 35 reads as 0 on the QX170 while it stands in for a QX120; a
// mapped 7 on the QX640 while double feeds are ignored; no other model
// quiets a reply.
TEST(ModelRecords, RunQuietReplies) {
    struct Case {
        uint16_t model;
        QxQuietWhile when;
        int32_t reply;
    };
    const Case quiet[] = {{170, QxQuietWhile::Qx170AsQx120, 35}, {602, QxQuietWhile::IgnoreDoubleLeafing, 7}};
    for (const QxModelRecord &m : QxModels()) {
        Case expected{m.code, QxQuietWhile::Never, 0};
        for (const Case &c : quiet)
            if (c.model == m.code)
                expected = c;
        EXPECT_EQ(m.run->quietWhile, expected.when) << m.code;
        EXPECT_EQ(m.run->quietReply, expected.reply) << m.code;
    }
}

// QXAutoDocHandle on a QX900 starts nothing and answers 0 (its runs start
// with QX900AutoDocHandle); without a driver, the other starts answer -1000.
TEST(ModelRecords, RunStartsWithoutDrivers) {
    QxRunStart a{};
    EXPECT_EQ(QxModelFor(901)->run->start.call(a), 0);
    const Qx31DriverOps *was = QxDriver<Qx31DriverOps>();
    QxRegisterDriver<Qx31DriverOps>(nullptr);
    EXPECT_EQ(QxModelFor(31)->run->start.call(a), -1000);
    QxRegisterDriver(was);
    const QxSharingRunOps *sharing = QxDriver<QxSharingRunOps>();
    QxRegisterDriver<QxSharingRunOps>(nullptr);
    EXPECT_EQ(QxModelFor(171)->run->start.call(a), -1000);
    QxRegisterDriver(sharing);
}

std::string g_seen;

// The start arguments each table hands its driver, as the run start's
// model table gives them.
TEST(ModelRecords, RunStartRewriting) {
    QxEmbeddedRunOps legacy{};
    legacy.Qx220AutoDocHandleEx = [](HWND, char mode, int16_t Stamp, int16_t, int16_t CodeLine, int16_t Sorter,
                                     int16_t ScanMode, int16_t, int16_t ClearBlack, char, int16_t, const char *,
                                     const char *, float, float, float, float, int32_t, int16_t, int16_t, int16_t,
                                     int32_t, int32_t, int16_t, int32_t, void *, void *) {
        char line[96];
        std::snprintf(line, sizeof line, "%c %d %d %d %d %d", mode, Stamp, CodeLine, Sorter, ScanMode, ClearBlack);
        g_seen = line;
        return 0;
    };
    legacy.Qx600AutoDocHandle = [](HWND, char mode, int16_t FrontStamp, int16_t RearStamp, int16_t, int16_t,
                                   int16_t ScanMode, int16_t, int16_t, int16_t ClearBlack, char, int16_t,
                                   int16_t ReadMode, int16_t, const char *, const char *, int16_t x, int16_t,
                                   int16_t, int32_t, int16_t, int16_t, int32_t, int32_t, int32_t, void *) {
        char line[96];
        std::snprintf(line, sizeof line, "%c %d %d %d %d %d %d", mode, FrontStamp, RearStamp, ScanMode, ClearBlack,
                      ReadMode, x);
        g_seen = line;
        return 0;
    };
    legacy.Qx600AutoDocHandleVB = legacy.Qx600AutoDocHandle;
    QxSharingRunOps sharing{};
    sharing.AutoDocHandle = [](uint16_t connection, int16_t, int16_t, int16_t, int16_t, int16_t zero, int16_t, int16_t,
                               int16_t, char, int16_t, int16_t, int16_t, int32_t, int16_t x, int16_t y, int16_t w,
                               int16_t h) -> int16_t {
        char line[96];
        std::snprintf(line, sizeof line, "%u %d %d %d %d %d", connection, zero, x, y, w, h);
        g_seen = line;
        return 0;
    };
    const QxSharingRunOps *sharingWas = QxDriver<QxSharingRunOps>();
    const QxEmbeddedRunOps *was221 = QxEmbeddedRun(221), *was600 = QxEmbeddedRun(600);
    QxRegisterEmbeddedRun(221, &legacy);
    QxRegisterEmbeddedRun(600, &legacy);
    QxRegisterDriver(&sharing);

    QxRunStart a{};
    a.hWnd = nullptr;
    a.Stamp = 3;
    a.CodeLine = 2;
    a.Sorter = 1;
    a.ScanMode = 4;
    a.ClearBlack = 1;
    a.ScanDocType = 9;
    a.pos_x = 1.5f;
    a.pos_y = 2.0f;
    a.sizeW = 3.0f;
    a.sizeH = 4.0f;
    a.sharing = [] { return uint16_t{7}; };
    // QX220: ScanMode 2, 3, 4, 5 become 1, 0, 6, 7; ClearBlack 1 becomes 2.
    EXPECT_EQ(QxModelFor(221)->run->start.call(a), 0);
    EXPECT_EQ(g_seen, "T 3 2 1 6 2");
    // QX600: front and rear stamp 1 for Stamp 3, ClearBlack 1 becomes 12,
    // 0 after Beep in the plain start, ReadMode in the VB form; the window
    // as 16-bit integers.
    EXPECT_EQ(QxModelFor(600)->run->start.call(a), 0);
    EXPECT_EQ(g_seen, "T 1 1 6 12 0 1");
    EXPECT_EQ(QxModelFor(600)->run->startVB.call(a), 0);
    EXPECT_EQ(g_seen, "T 1 1 6 12 9 1");
    a.ClearBlack = 0;
    EXPECT_EQ(QxModelFor(600)->run->start.call(a), 0);
    EXPECT_EQ(g_seen, "T 1 1 6 10 0 1");
    // The sharing client: 0 after ScanMode, the window truncated, times
    // 25.4 with OriginMeasureDoc 20; its save counter starts again at 0.
    QxSharingSaveCounter().store(5);
    EXPECT_EQ(QxModelFor(171)->run->start.call(a), 0);
    EXPECT_EQ(g_seen, "7 0 1 2 3 4");
    EXPECT_EQ(QxSharingSaveCounter().load(), 0);
    a.OriginMeasureDoc = 20;
    EXPECT_EQ(QxModelFor(171)->run->start.call(a), 0);
    EXPECT_EQ(g_seen, "7 0 38 50 76 101");

    QxRegisterDriver(sharingWas);
    QxRegisterEmbeddedRun(221, was221);
    QxRegisterEmbeddedRun(600, was600);
}

} // namespace
