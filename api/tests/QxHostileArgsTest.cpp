// Arguments a host should not pass, through the kit's exports on every
// simulated USB model at once: each is answered with a reply, never a crash
// or a write past what the host gave (the program runs under the address
// and undefined-behaviour sanitizers), and leaves the unit usable.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QxApi.h"

namespace {

struct Model {
    const char *name;
    SHORT unit;
};
// In the order of QX_SIMULATOR below: one simulated unit per model.
const Model kModels[] = {{"QX31", QX_UNIT_QX31}, {"QX170", QX_UNIT_QX170}, {"QX640", QX_UNIT_QX640},
                         {"QX650", QX_UNIT_QX650}, {"QX120", QX_UNIT_QX120}, {"QX900", QX_UNIT_QX900}};

// Cases a model still fails (a read past the host's buffer, a crash): left
// out here until its driver answers them, each with what goes wrong.
struct Open {
    const char *model, *call, *why;
};
const std::vector<Open> kOpen = {};

bool StillOpen(const char *model, const char *call) {
    for (const Open &o : kOpen)
        if (std::strcmp(o.model, model) == 0 && std::strcmp(o.call, call) == 0)
            return true;
    return false;
}

std::string SourceDir() {
    const char *d = std::getenv("QX_SOURCE_DIR");
    return d != nullptr ? d : QX_TEST_SOURCE_DIR;
}

// The exports of the public headers whose first argument is the
// connection handle.
std::vector<std::string> HandleExports() {
    std::string text;
    for (const char *h : {"QxApi.h", "QxApiQx900.h", "QxApiService.h"}) {
        std::ifstream in(SourceDir() + "/api/include/" + h);
        std::stringstream s;
        s << in.rdbuf();
        text += s.str();
    }
    std::vector<std::string> names;
    const std::regex decl(R"(QXAPI\s+QX_Reply\s+(\w+)\s*\(\s*SHORT\s+hConnect\b)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), decl); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1].str());
    return names;
}

class QxHostileArgs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string scenario = "/tmp/qx_hostile_" + std::to_string(getpid()) + ".txt";
        std::ofstream(scenario) << "documents 20 lines=1200\n";
        setenv("QX_SIMULATOR", "QX31,QX170,QX640,QX650,QX120,QX900", 1);
        setenv("QX_SIMULATOR_SCENARIO", scenario.c_str(), 1);
        unsetenv("QX_SIMULATOR_DOCUMENTS");
        unsetenv("QX_SIMULATOR_MANIFEST");
        scenario_ = new std::string(scenario);
    }
    static void TearDownTestSuite() {
        std::remove(scenario_->c_str());
        delete scenario_;
    }
    static std::string *scenario_;
};
std::string *QxHostileArgs::scenario_ = nullptr;

// Handles no connection has: every export that takes one refuses it
// before anything else.  The rest of each call is zeros and null pointers
// (a call with more arguments than the export takes passes them in
// registers and on the caller's stack, which the export never reads).
TEST_F(QxHostileArgs, EveryExportRefusesAHandleNoConnectionHas) {
    using Any = QX_Reply (*)(SHORT, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                             intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                             intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                             intptr_t, intptr_t, intptr_t, intptr_t);
    const std::vector<std::string> names = HandleExports();
    ASSERT_GT(names.size(), 100u);
    void *kit = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(kit, nullptr);
    for (const std::string &name : names) {
        auto fn = reinterpret_cast<Any>(dlsym(kit, name.c_str()));
        ASSERT_NE(fn, nullptr) << name;
        for (SHORT h : {SHORT(-1), SHORT(SHRT_MIN), SHORT(7), SHORT(255), SHORT(256), SHORT(SHRT_MAX)}) {
            const QX_Reply r = fn(h, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0);
            EXPECT_NE(r, 0) << name << " with handle " << h;
        }
    }
}

// Null outputs, negative and huge lengths on a connection of each model.
TEST_F(QxHostileArgs, NullPointersAndBadLengthsOnEveryModel) {
    for (const Model &m : kModels) {
        SCOPED_TRACE(m.name);
        SHORT h = -1;
        ASSERT_EQ(QXConnect(nullptr, nullptr, m.unit, &h), 0);
        // One document, so that the reads and the reload have something.
        int32_t nr = 0;
        const QX_Reply doc = QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, &nr, 0, nullptr);
        EXPECT_TRUE(doc == 0 || doc == 7) << doc;
        std::vector<uint8_t> small(16, 0xA5);
        char text[16];
        std::memset(text, 0x5A, sizeof text);
        SHORT shortLength = -5;
        int32_t length = -1;
        HANDLE image = nullptr;
        BYTE *buf = small.data();
        const struct {
            const char *name;
            std::function<QX_Reply()> call;
        } cases[] = {
            {"codeline, no outputs", [&] { return QXReadCodeline(h, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr); }},
            {"codeline, negative room", [&] {
                 shortLength = -5;
                 return QXReadCodeline(h, nullptr, text, &shortLength, nullptr, nullptr, nullptr, nullptr);
             }},
            {"codeline with OCR, no outputs",
             [&] { return QXReadCodelineWhitOCR(h, nullptr, nullptr, nullptr, nullptr, nullptr); }},
            {"image, no outputs",
             [&] { return QXReadImage(h, nullptr, 0, 'X', 0, 0, nullptr, nullptr, nullptr, nullptr); }},
            {"image ex, no outputs", [&] { return QXReadImageEx(h, nullptr, 0, 'X', 0, 0, 0, 0, 0, nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                nullptr); }},
            {"image piece, no output",
             [&] { return QXReadImagePiece(h, nullptr, 'F', 0, 0, 0, 100, 100, nullptr); }},
            {"image piece, negative window",
             [&] { return QXReadImagePiece(h, nullptr, 'F', 0, -5, -5, -1, -1, &image); }},
            {"reload, no outputs", [&] { return QXReloadImage(h, nullptr, 0, 'X', 0, 100000, nullptr, nullptr,
                                                              nullptr, nullptr, nullptr); }},
            {"reload, negative length",
             [&] { return QXReloadImage(h, nullptr, 0, 'X', 0, -1, nullptr, &image, nullptr, nullptr, nullptr); }},
            {"OCR strip, no output", [&] { return QXReadImageOCR(h, nullptr, nullptr); }},
            {"badge, no buffer", [&] { return QXReadBadge(h, nullptr, 0x40, 100, nullptr, &shortLength); }},
            {"badge, negative room", [&] { return QXReadBadge(h, nullptr, 0x40, -5, text, &shortLength); }},
            {"badge, no length", [&] { return QXReadBadge(h, nullptr, 0x40, 16, text, nullptr); }},
            {"belt, negative length", [&] {
                 length = -1;
                 return QXTestCinghia(h, nullptr, buf, &length);
             }},
            {"belt, lowest length", [&] {
                 length = INT32_MIN;
                 return QXTestCinghia(h, nullptr, buf, &length);
             }},
            {"belt, no buffer", [&] {
                 length = 4096;
                 return QXTestCinghia(h, nullptr, nullptr, &length);
             }},
            {"belt, no length", [&] { return QXTestCinghia(h, nullptr, buf, nullptr); }},
            {"belt record, none", [&] { return QXTestCinghiaEx(h, nullptr, nullptr); }},
            {"E13B signal, no buffer", [&] {
                 length = 4096;
                 return QXReadE13BSignal(h, nullptr, nullptr, &length);
             }},
            {"E13B signal, negative length", [&] {
                 length = -1;
                 return QXReadE13BSignal(h, nullptr, buf, &length);
             }},
            {"E13B signal, no length", [&] { return QXReadE13BSignal(h, nullptr, buf, nullptr); }},
            {"CMC7 signal, no buffer", [&] {
                 length = 4096;
                 return QXReadCMC7Signal(h, nullptr, nullptr, &length);
             }},
            {"CMC7 signal, negative length", [&] {
                 length = -1;
                 return QXReadCMC7Signal(h, nullptr, buf, &length);
             }},
            {"scanner data, negative size", [&] { return QXReadScannerData(h, 'F', 0, 0, -1, buf); }},
            {"scanner data, no output", [&] { return QXReadScannerData(h, 'F', 0, 0, 1 << 30, nullptr); }},
            {"send bytes, none", [&] { return QXSendBytes(h, nullptr, 10); }},
            {"send bytes, negative count", [&] { return QXSendBytes(h, buf, -1); }},
            {"receive bytes, no buffer", [&] { return QXReceiveBytes(h, nullptr, 10, 0); }},
            {"receive bytes, negative count", [&] { return QXReceiveBytes(h, buf, -1, 0); }},
            {"memory dump, no buffer", [&] { return QXDumpPeripheralMemory(h, nullptr, nullptr, 0, 0, 16); }},
            {"memory dump, negative count", [&] { return QXDumpPeripheralMemory(h, nullptr, buf, 0, 0, -1); }},
            {"flash data, no buffers", [&] { return QXReadFlashScannerData(h, 0, 0, nullptr, nullptr); }},
            {"unit message, none", [&] { return QXReadWriteUnitMessage(h, nullptr, 0, 0, 0, nullptr); }},
            {"unit identify, no outputs", [&] { return QXUnitIdentify(h, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                      nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                      nullptr, nullptr, nullptr, nullptr); }},
            {"identify, no outputs", [&] { return QXIdentify(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr); }},
            {"status, no outputs", [&] { return QXPeripheralStatus(h, nullptr, nullptr, nullptr); }},
            {"photos, no outputs", [&] { return QXReadPhotosValue(h, nullptr, nullptr, nullptr); }},
            {"PWM values, negative length", [&] { return QXGetPWMValues(h, 0, 0, -1, buf); }},
            {"PWM values, no buffer", [&] { return QXGetPWMValues(h, 0, 0, 16, nullptr); }},
            {"AD record, none", [&] { return QXReadAD(h, nullptr); }},
            {"history, none", [&] { return QXUnitHistory(h, nullptr, nullptr); }},
            {"certificate, no buffer", [&] { return QXReadCertificate(h, nullptr, nullptr, &shortLength); }},
            {"certificate, no length", [&] { return QXReadCertificate(h, nullptr, buf, nullptr); }},
            {"print string, negative length", [&] { return QXLoadString(h, nullptr, 'N', -1, "abc"); }},
            {"print string, none", [&] { return QXLoadString(h, nullptr, 'N', 5, nullptr); }},
            {"document, no number", [&] {
                 return QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr);
             }},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            if (StillOpen(m.name, c.name))
                continue;
            (void)c.call();
            EXPECT_EQ(small, std::vector<uint8_t>(16, 0xA5)) << "written past a length the host gave";
            if (image != nullptr)
                QXFreeImage(nullptr, &image);
            // The unit answers the next call: nothing was left busy.
            BYTE sense = 0, status[16] = {};
            EXPECT_NE(QXPeripheralStatus(h, nullptr, &sense, status), -11);
            std::fill(small.begin(), small.end(), 0xA5);
        }
        EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    }
}

} // namespace
