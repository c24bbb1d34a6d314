// The ink cartridge of the QX640 and QX650 through the exports: the drops
// each endorsed document takes, the warning reply, and the operator's two
// questions with the reset of the unit's drop counter, for single
// documents and in runs on both units; the replies of the documents that
// count.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "QxApi.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxSim.h"
#include "services/QxReplyTables.h"
#include "services/QxSettings.h"

namespace {

// The unit's drop counter (history word 11) and the drops of a
// three-character string, 18 a character.
constexpr uint32_t kUnitDrops = 1207;
constexpr uint32_t kDocDrops = 54;

constexpr char kReplaceText[] = "WARNING !!!\n\nPlease Replace Cartridge !\n\nHave you done ?";
constexpr char kResetText[] = "Confirm the reset of the printer counter ?";
constexpr char kCaption[] = "QX UNIT message";
constexpr UINT kYesNoInformation = 0x04 | 0x40;
// Set window, reset type 51 & 0x0F: the printer counter.
const std::vector<uint8_t> kInkReset = {0x24, 0x01, 0x03, 0x00, 0x00, 0x00};

struct Asked {
    std::string text, caption;
    UINT type;
    bool operator==(const Asked &) const = default;
};

// The operator stand-in: records each question and gives the next answer
// (no once they run out).
struct Operator {
    std::mutex lock;
    std::deque<int> answers;
    std::vector<Asked> asked;
    static int Answer(void *context, LPCSTR text, LPCSTR caption, UINT type)
    {
        auto *self = static_cast<Operator *>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->asked.push_back({text, caption, type});
        if (self->answers.empty())
            return IDNO;
        const int a = self->answers.front();
        self->answers.pop_front();
        return a;
    }
};

std::mutex g_blocksLock;
std::vector<std::vector<uint8_t>> g_blocks;

void Written(const uint8_t *bytes, uint32_t length)
{
    std::lock_guard<std::mutex> hold(g_blocksLock);
    g_blocks.emplace_back(bytes, bytes + length);
}

size_t InkResets()
{
    std::lock_guard<std::mutex> hold(g_blocksLock);
    size_t n = 0;
    for (const auto &b : g_blocks)
        n += b == kInkReset;
    g_blocks.clear();
    return n;
}

const std::vector<Asked> kBothQuestions = {{kReplaceText, kCaption, kYesNoInformation},
                                           {kResetText, kCaption, kYesNoInformation}};

class Qx6xxCartridge : public Qx6xxRunFixture {
protected:
    Qx6xxCartridge() : Qx6xxRunFixture("qx6xx_ink") {}
    void SetUp() override
    {
        Qx6xxRunFixture::SetUp();
        kept_ = QxCartridge();
        InkResets();
        Qx6xxSetWriteObserver(Written);
        QxSetOperatorPrompt(&Operator::Answer, &operator_);
    }
    void TearDown() override
    {
        QxSetOperatorPrompt(nullptr, nullptr);
        Qx6xxSetWriteObserver(nullptr);
        Qx6xxRunFixture::TearDown();
        QxCartridge() = kept_;
    }
    // The string that sets the driver's counters from the unit's.
    void LoadString() { ASSERT_EQ(QXLoadString(h_, nullptr, 'N', 3, "ABC"), 0); }
    int32_t Feed(SHORT validate)
    {
        int32_t nr = 0;
        return QXDocHandle(h_, nullptr, 0, validate, 0, 'N', 5, 0, 1, 'W', 0, &nr, 0, nullptr);
    }
    std::vector<Asked> TakeAsked()
    {
        std::lock_guard<std::mutex> hold(operator_.lock);
        std::vector<Asked> a;
        a.swap(operator_.asked);
        return a;
    }
    void Answers(std::initializer_list<int> a)
    {
        std::lock_guard<std::mutex> hold(operator_.lock);
        operator_.answers.assign(a);
    }
    // Reporting switched on with the recording stand-in beside the kit.
    void Reporting()
    {
        const std::string kit = dir_ + "/kit";
        std::filesystem::create_directory(kit);
        PlaceKitWithMetrixStandIn(kit, QX6XX_METRIX_STANDIN, "[DvkMetrix]\nEnabled=TRUE\n");
        AttachKit(kit + "/");
        CaricamentoLibrerie();
        MetrixStandInCalls(QX6XX_METRIX_STANDIN);
    }
    Operator operator_;
    QxCartridgeSettings kept_{};
};

} // namespace

// Mode 2 on a single document: no keeps the count, yes then no too, yes
// twice resets the unit's counter (read back through the next string).
TEST_F(Qx6xxCartridge, TheOperatorIsAskedTwiceBeforeTheUnitsCounterIsReset)
{
    QxCartridge() = {2, kUnitDrops + kDocDrops};
    Connect("QX640", "documents 6\n");
    const struct {
        std::initializer_list<int> answers;
        size_t questions;
        bool reset;
    } cases[] = {{{IDNO}, 1, false}, {{IDYES, IDNO}, 2, false}, {{IDYES, IDYES}, 2, true}};
    for (const auto &c : cases) {
        LoadString();
        ASSERT_EQ(Qx6xx().inkDropsUsed.load(), kUnitDrops);
        InkResets();
        Answers(c.answers);
        EXPECT_EQ(Feed(1), 0) << "mode 2 leaves the reply";
        const std::vector<Asked> want(kBothQuestions.begin(), kBothQuestions.begin() + c.questions);
        EXPECT_EQ(TakeAsked(), want);
        EXPECT_EQ(InkResets(), c.reset ? 1u : 0u);
        EXPECT_EQ(Qx6xx().inkDropsUsed.load(), c.reset ? 0u : kUnitDrops + kDocDrops);
    }
    LoadString();
    EXPECT_EQ(Qx6xx().inkDropsUsed.load(), 0u) << "the unit's counter was reset";
    // Below the threshold, and on unendorsed documents, nobody is asked.
    EXPECT_EQ(Feed(1), 0);
    EXPECT_EQ(Feed(0), 0);
    EXPECT_TRUE(TakeAsked().empty());
}

struct InkRunCase {
    const char *model;
    int32_t mode;
};

class Qx6xxCartridgeRun : public Qx6xxCartridge, public testing::WithParamInterface<InkRunCase> {};

// A run of six endorsed documents with the threshold reached by the fourth:
// mode 1 answers 16 from the fourth on, mode 2 asks at the fourth and, after
// two yes, resets the unit and counts afresh.  Every document reaches the
// host in the order fed, and the count goes to the quality report.
TEST_P(Qx6xxCartridgeRun, EndorsedDocumentsOfARunCountTheirInk)
{
    constexpr int kDocs = 6;
    Reporting();
    Connect(GetParam().model, "documents " + std::to_string(kDocs) + "\n");
    QxCartridge() = {GetParam().mode, 0};
    LoadString();
    // The QX650 keeps no drop counter in its history.
    const uint32_t unitDrops = Qx6xx().inkDropsUsed.load();
    EXPECT_EQ(unitDrops, std::string(GetParam().model) == "QX640" ? kUnitDrops : 0u);
    QxCartridge().thresholdInkDrops = static_cast<int32_t>(unitDrops + 4 * kDocDrops);
    InkResets();
    Answers({IDYES, IDYES});
    MetrixStandInCalls(QX6XX_METRIX_STANDIN);
    ASSERT_EQ(QXAutoDocHandle(h_, nullptr, 0, 1, 1, 5, 0, 1, 0, 0, 'X', 0, 5, dir_.c_str(), "Doc", 0, 0, 0, 0, 0, 0,
                              10, 60, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    std::vector<int32_t> replies;
    std::vector<std::string> codelines;
    for (int i = 0; i < kDocs + 2; ++i) {
        char hw[256] = {};
        HANDLE f = nullptr, b = nullptr;
        int32_t nr = 0;
        const int32_t reply = QXGetDocData(h_, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr,
                                           nullptr, nullptr, hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
        replies.push_back(reply);
        if (reply != 0 && reply != 16)
            break;
        codelines.push_back(NoBlanks(hw));
    }
    const bool warn = GetParam().mode == 1;
    const std::vector<int32_t> want = warn ? std::vector<int32_t>{0, 0, 0, 16, 16, 16, 1}
                                           : std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(replies, want);
    EXPECT_EQ(codelines, Manifest());
    EXPECT_EQ(TakeAsked(), warn ? std::vector<Asked>{} : kBothQuestions);
    EXPECT_EQ(InkResets(), warn ? 0u : 1u);
    std::vector<std::string> counts;
    for (const std::string &call : MetrixStandInCalls(QX6XX_METRIX_STANDIN))
        if (call.rfind("WriteRMSLogExt 4 6 ", 0) == 0)
            counts.push_back(call);
    std::vector<std::string> wantCounts;
    for (int i = 1; i <= kDocs; ++i) {
        const uint32_t used = warn || i <= 4 ? unitDrops + i * kDocDrops : (i - 4) * kDocDrops;
        wantCounts.push_back("WriteRMSLogExt 4 6 0 0 '' '" + std::to_string(used) + "' 0 0");
    }
    EXPECT_EQ(counts, wantCounts);
}

INSTANTIATE_TEST_SUITE_P(Units, Qx6xxCartridgeRun,
                         testing::Values(InkRunCase{"QX640", 1}, InkRunCase{"QX640", 2}, InkRunCase{"QX650", 1},
                                         InkRunCase{"QX650", 2}),
                         [](const testing::TestParamInfo<InkRunCase> &i) {
                             return std::string(i.param.model) + "_mode" + std::to_string(i.param.mode);
                         });

// The documents that count as gone through (the warning, the quality
// report) are those the host gets as 0, 7, 35, 36 or 37, and 40 in a run.
TEST(Qx6xxWentThrough, TheDriversRepliesOfTheDocumentsTheHostGets)
{
    const struct {
        int32_t driver, api;
    } through[] = {{0, 0}, {13, 7}, {5, 35}, {6, 36}, {7, 37}};
    for (const auto &t : through) {
        EXPECT_EQ(ConvertiReply_Qx6xx(t.driver), t.api) << t.driver;
        EXPECT_TRUE(Qx6xxWentThrough(t.driver, false)) << t.driver;
        EXPECT_TRUE(Qx6xxWentThrough(t.driver, true)) << t.driver;
    }
    EXPECT_EQ(ConvertiReply_Qx6xx(20), 40);
    EXPECT_FALSE(Qx6xxWentThrough(20, false));
    EXPECT_TRUE(Qx6xxWentThrough(20, true));
    for (int32_t other : {1, 2, 10, 11, 14, 16, 18, 21, kQx6xxCartridgeWarning, -1, -14, -17, -19, -64})
        for (bool run : {false, true})
            EXPECT_FALSE(Qx6xxWentThrough(other, run)) << other << " run " << run;
}
