// The kit binds DvkQRCode by name beside its own libraries
// (LoadLibraryA("DvkQRCode.DLL")) and calls QRCODE_Decode with the
// arguments of its QR read task: image, 0, the window in millimetres, the
// capacity in and out, the text.
#include "DvkQRCode.h"

#include "QxWin.h"
#include "SymbolFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string binDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

using Decode = int (*)(const void *, int, int, int, int, int, int *, char *);
using Version = int (*)(char *, int);

qxfix::Symbol qr(const std::string &text, double x, double y, double angle = 0, double moduleMm = 0.5)
{
    qxfix::Symbol s;
    s.kind = qxfix::Kind::QR;
    s.text = text;
    EXPECT_EQ(qxfix::qrencodeMatrix(text, 'M', 0, s.matrix), "");
    s.moduleMm = moduleMm;
    s.centreXmm = x;
    s.centreYmm = y;
    s.angleDeg = angle;
    s.quietModules = 4;
    return s;
}

qxfix::Fixture cheque(int dpi, int depth, const std::vector<qxfix::Symbol> &symbols)
{
    qxfix::ChequeSpec spec;
    spec.dpi = dpi;
    spec.depth = depth;
    spec.symbols = symbols;
    return qxfix::buildCheque(spec);
}

class QRCodeKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = LoadLibraryA((binDir() + "/DvkQRCode.DLL").c_str());
        ASSERT_NE(module, nullptr);
        decode = reinterpret_cast<Decode>(GetProcAddress(module, "QRCODE_Decode"));
        version = reinterpret_cast<Version>(GetProcAddress(module, "QRCODE_GetVersion"));
        ASSERT_NE(decode, nullptr);
        ASSERT_NE(version, nullptr);
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }
    HMODULE module = nullptr;
    Decode decode = nullptr;
    Version version = nullptr;
};

}  // namespace

TEST_F(QRCodeKit, BoundByNameReadsTwoSymbolsOfACheque)
{
    const qxfix::Fixture f = cheque(200, 8, {qr("FIRST QR 0042", 100, 62), qr("second symbol", 40, 75)});
    char text[256];
    int capacity = sizeof text;
    ASSERT_EQ(decode(f.dib.data(), 0, 0, 0, 0, 0, &capacity, text), QRCODE_OK);
    std::string first = text, second = text + first.size() + 1;
    EXPECT_TRUE((first == "FIRST QR 0042" && second == "second symbol") ||
                (first == "second symbol" && second == "FIRST QR 0042"))
        << first << " | " << second;
    EXPECT_EQ(capacity, int(sizeof text) - int(first.size() + second.size() + 3));
}
