// The settings file's QX900 section at a run start: the plain form applies
// its deskew, software MICR, bitonal and double-feed values before the
// driver sees the arguments; the other three forms apply nothing.
#include "Qx900Fixture.h"

#include <filesystem>
#include <string>
#include <vector>

#include "QxDocExports.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

enum class Form { Plain, VB, VBSync, AllCallback };

void OnCodeline(infoCodeline *r) { r->Sorter = -1; }
void OnCodelineVB(infoCodeline_VB *r) { r->Sorter = -1; }

int CountPrefixed(const std::vector<std::string> &blocks, const std::string &prefix) {
    int n = 0;
    for (const std::string &b : blocks)
        n += b.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

} // namespace

class Qx900RunSettings : public Qx900Test {
protected:
    void SetUp() override { folder_ = QxLibraryFolder(); }
    void TearDown() override {
        Qx900Test::TearDown();
        Attach(folder_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static void Attach(const std::string &folder) {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(folder.c_str());
        CaricamentoLibrerie();
    }
    // A QX900 section with these lines; its bitonal and double-feed values
    // pending as at load.
    void Settings(const std::string &lines) {
        dir_ = testing::TempDir() + "qx900_settings_" + std::to_string(GetCurrentProcessId()) + "/";
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ + "QxApi.ini") << "[QX900]\n" << lines;
        Attach(dir_);
        QxIniBitonalPending("QX900")->store(1);
        QxDoubleLeafingIniState("QX900")->store(1);
    }
    // One document of the unit, codeline read, images kept; Side 'N' for
    // the form with all callbacks, which then needs only the codeline's.
    static QX_Reply Start(SHORT h, Form form, SHORT codeLine, SHORT clearBlack, BYTE validate = 0) {
        void *plain = reinterpret_cast<void *>(OnCodeline);
        void *wide = reinterpret_cast<void *>(OnCodelineVB);
        switch (form) {
        case Form::Plain:
            return QX900AutoDocHandle(h, nullptr, validate, codeLine, 'X', 4, 4, clearBlack, 1, 5, nullptr, nullptr,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, plain, nullptr, nullptr, 0, 0, 0);
        case Form::VB:
            return QX900AutoDocHandleVB(h, nullptr, validate, codeLine, 'X', 4, 4, clearBlack, 1, 5, nullptr,
                                        nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, wide, nullptr, nullptr, 0, 0, 0);
        case Form::VBSync:
            return QX900AutoDocHandleVBSync(h, nullptr, validate, codeLine, 'X', 4, 4, clearBlack, 1, 5, nullptr,
                                            nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, wide, nullptr, nullptr, 0, 0,
                                            0);
        case Form::AllCallback:
            return QX900AutoDocHandleWithAllCallback(h, nullptr, validate, codeLine, 'N', 4, 4, clearBlack, 1, 5,
                                                     nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, plain,
                                                     nullptr, nullptr, 0, 0, 0);
        }
        return -1;
    }
    // Every record of the run, images freed, up to -13.
    static void Drain(SHORT h, Form form) {
        for (int i = 0; i < 20; ++i) {
            HANDLE f = nullptr, b = nullptr;
            char sw[256] = {}, hw[256] = {};
            int32_t nr = 0;
            const auto take = form == Form::VBSync ? QXGetDocDataSync : QXGetDocData;
            const QX_Reply r = take(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr, sw,
                                    hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            QXFreeImage(nullptr, &f);
            QXFreeImage(nullptr, &b);
            if (r == -13)
                return;
        }
        ADD_FAILURE() << "no end";
    }

    std::string folder_, dir_;
};

// Deskew = TRUE makes the plain start's ClearBlack 2, whatever the host
// passed, before the driver checks it (9 alone would answer -32).
TEST_F(Qx900RunSettings, DeskewGivesThePlainStartClearBlack2) {
    Settings("Deskew = TRUE\n");
    SHORT h = -1;
    Connect("documents 6 lines=300\n", h);
    const struct {
        Form form;
        SHORT clearBlack;
        QX_Reply reply;
        int16_t driverGets;
    } cases[] = {
        {Form::Plain, 0, 0, 2},        {Form::Plain, 9, 0, 2},  {Form::VB, 1, 0, 1},
        {Form::AllCallback, 0, 0, 0},  {Form::VBSync, 9, -32, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form) * 100 + c.clearBlack);
        ASSERT_EQ(Start(h, c.form, 1, c.clearBlack), c.reply);
        if (c.reply != 0)
            continue;
        EXPECT_EQ(Qx900RunParameters().clearBlack, c.driverGets);
        Drain(h, c.form);
    }
}

// Mocr: E13B (or TRUE) turns the plain start's CodeLine 1 into 15, which
// the QX900 does not read (-42, nothing sent to the unit); CMC7 is not a
// value of this section.
TEST_F(Qx900RunSettings, MocrTurnsCodeline1Into15OnThePlainStartOnly) {
    const struct {
        const char *mocr;
        Form form;
        SHORT codeLine;
        QX_Reply reply;
        int32_t driverGets;
    } cases[] = {
        {"E13B", Form::Plain, 1, -42, 0}, {"TRUE", Form::Plain, 1, -42, 0}, {"CMC7", Form::Plain, 1, 0, 1},
        {"E13B", Form::Plain, 0, 0, 0},   {"E13B", Form::VB, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mocr) + " " + std::to_string(static_cast<int>(c.form)) + " " +
                     std::to_string(c.codeLine));
        Settings(std::string("Mocr = ") + c.mocr + "\n");
        SHORT h = -1;
        Connect("documents 1 lines=300\n", h);
        blocks_.take();
        ASSERT_EQ(Start(h, c.form, c.codeLine, 0), c.reply);
        if (c.reply == 0) {
            EXPECT_EQ(Qx900RunParameters().codeLine, c.driverGets);
            Drain(h, c.form);
        } else {
            EXPECT_TRUE(blocks_.take().empty());
        }
        Qx900Test::TearDown();
    }
}

// The double-feed value reaches the unit as a level of six (40 is level 3:
// 26 03) at every plain start, refused ones too, until the host sets the
// sensor itself; the other forms send nothing of it.
TEST_F(Qx900RunSettings, DoubleFeedValueReachesTheUnitAtEveryPlainStart) {
    Settings("DoubleLeafingValue = 40\n");
    SHORT h = -1;
    Connect("documents 6 lines=300\n", h);
    blocks_.take();
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Start(h, Form::Plain, 1, 0), 0);
        Drain(h, Form::Plain);
        const auto sent = blocks_.take();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "26 03") << "before anything of the run";
        EXPECT_EQ(CountPrefixed(sent, "26 "), 1);
    }
    EXPECT_EQ(Start(h, Form::Plain, 1, 0, 9), -41);
    EXPECT_EQ(blocks_.take(), std::vector<std::string>{"26 03"});
    ASSERT_EQ(Start(h, Form::VB, 1, 0), 0);
    Drain(h, Form::VB);
    EXPECT_EQ(CountPrefixed(blocks_.take(), "26 "), 0);

    ASSERT_EQ(QXDoubleLeafingSensibility(h, nullptr, 0, 5), 0);
    EXPECT_EQ(blocks_.take(), std::vector<std::string>{"26 05"});
    ASSERT_EQ(Start(h, Form::Plain, 1, 0), 0);
    Drain(h, Form::Plain);
    EXPECT_EQ(CountPrefixed(blocks_.take(), "26 "), 0) << "the host's set-up stays";
}

// The bitonal values reach the driver at the first plain start (method 6,
// threshold 3, margin 0.5); the other forms leave them pending, and once
// applied they are not applied again.
TEST_F(Qx900RunSettings, BitonalValuesReachTheDriverAtThePlainStart) {
    Settings("BitonalMethod = 6\nBitonalThreshold = 3\nMargin = 0.5\n");
    SHORT h = -1;
    Connect("documents 6 lines=300\n", h);
    ASSERT_EQ(QX900_SetBinarizationParameters(nullptr, 4, 450, 0.0f), 0);
    ASSERT_EQ(Start(h, Form::AllCallback, 1, 0), 0);
    Drain(h, Form::AllCallback);
    EXPECT_EQ(Qx900().bitonalMethod, 4);
    EXPECT_EQ(QxIniBitonalPending("QX900")->load(), 1);

    ASSERT_EQ(Start(h, Form::Plain, 1, 0), 0);
    Drain(h, Form::Plain);
    EXPECT_EQ(Qx900().bitonalMethod, 6);
    EXPECT_EQ(Qx900().bitonalThreshold, 3);
    EXPECT_FLOAT_EQ(Qx900().bitonalFactor, 0.5f);
    EXPECT_EQ(QxIniBitonalPending("QX900")->load(), 0);

    ASSERT_EQ(QX900_SetBinarizationParameters(nullptr, 4, 450, 0.0f), 0);
    ASSERT_EQ(Start(h, Form::Plain, 1, 0), 0);
    Drain(h, Form::Plain);
    EXPECT_EQ(Qx900().bitonalMethod, 4) << "applied once";
    EXPECT_EQ(Qx900().bitonalThreshold, 450);
}
