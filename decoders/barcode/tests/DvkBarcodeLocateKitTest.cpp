// The kit side: a cheque carrying a QR Code and a Data Matrix symbol, fed
// through the simulated QX31 and taken with QXReadImage, gives a region of
// each kind from the locator's own export.
#include "DvkBarcodeLocate.h"
#include "QxApi.h"
#include "QxSim.h"
#include "QxWin.h"
#include "imagelayer/DvkImageLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kCorpus = QX_SYMBOL_CORPUS;

std::string binDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

struct Centre {
    double x, y, module;
};

// Symbol centres of a corpus cheque, in its own pixels (storage rows).
std::vector<Centre> centres(const std::string &name)
{
    std::vector<Centre> out;
    std::ifstream in(kCorpus + "/" + name + ".txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string kind;
        double module, c[8];
        l >> kind >> module;
        for (double &v : c)
            l >> v;
        out.push_back(Centre{(c[0] + c[4]) / 2, (c[1] + c[5]) / 2, module});
    }
    return out;
}

TEST(LocatorThroughTheKit, ChequeFromTheSimulatedQx31GivesBothRegions)
{
    // The 300-dpi grey cheque becomes the unit's front plane: line j is
    // column j, pixel k the row k from the bottom edge, as a DIB stores it.
    void *cheque = IMGReadBMP((kCorpus + "/cheque_300_8.bmp").c_str());
    ASSERT_NE(nullptr, cheque);
    const auto *ch = static_cast<const BITMAPINFOHEADER *>(cheque);
    ASSERT_EQ(1296, ch->biHeight);
    const int lines = ch->biWidth;
    const int stride = IMGRowStride(8, lines);
    const uint8_t *bits = static_cast<const uint8_t *>(cheque) + IMGBitsOffset(8);
    std::vector<BYTE> front(size_t(lines) * 1296);
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < 1296; ++k)
            front[size_t(j) * 1296 + size_t(k)] = bits[size_t(k) * size_t(stride) + size_t(j)];
    IMGFreeDIB(cheque);

    setenv("QX_SIMULATOR", "QX31", 1);
    setenv("QX_SIMULATOR_DOCUMENTS", "0", 1);
    SHORT h = -1;
    ASSERT_EQ(0, QXConnect(nullptr, nullptr, 31, &h));
    HMODULE sim = LoadLibraryA((binDir() + "/QxSim.dll").c_str());
    ASSERT_NE(nullptr, sim);
    auto push = reinterpret_cast<decltype(&QxSimPushDocument)>(GetProcAddress(sim, "QxSimPushDocument"));
    ASSERT_NE(nullptr, push);
    QxSimDocumentImage doc{};
    doc.lines = DWORD(lines);
    doc.front = front.data();
    doc.codeline = "<123456< :021000021: 87654321<";
    ASSERT_EQ(0, push(0, &doc));
    ASSERT_EQ(0, QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr));
    HANDLE image = nullptr, rear = nullptr;
    ASSERT_EQ(0, QXReadImage(h, nullptr, 0, 'X', 0, 0, &image, &rear, nullptr, nullptr));
    ASSERT_NE(nullptr, image);

    const void *dib = GlobalLock(image);
    const auto *dh = static_cast<const BITMAPINFOHEADER *>(dib);
    EXPECT_EQ(7874, dh->biXPelsPerMeter);
    const std::vector<Centre> symbols = centres("cheque_300_8");  // QR first, then Data Matrix
    ASSERT_EQ(2u, symbols.size());
    for (int type : {1, 0}) {
        RgnSet *set = nullptr;
        ASSERT_EQ(0, DVKBARCODELOCATE_Find(dib, type, &set)) << "barcodeType " << type;
        // The symbol's centre at 200 dpi, on the image as the host sees it
        // (either way round along the transport).
        const Centre &c = symbols[type == 1 ? 0 : 1];
        const double scale = double(dh->biWidth) / lines;
        bool near = false;
        for (int i = 0; i < set->count; ++i) {
            const Region &r = set->regions[i];
            const double rx = (r.rect[0].x + r.rect[3].x) / 2.0, ry = (r.rect[0].y + r.rect[3].y) / 2.0;
            for (double x : {c.x * scale, dh->biWidth - 1 - c.x * scale})
                near = near || std::hypot(rx - x, ry - c.y * scale) < 2 * c.module * scale;
        }
        EXPECT_TRUE(near) << "barcodeType " << type;
        DVKBARCODELOCATE_FreeRgnSet(&set);
    }
    GlobalUnlock(image);
    EXPECT_EQ(0, QXFreeImage(nullptr, &image));
    EXPECT_EQ(0, QXFreeImage(nullptr, &rear));
    EXPECT_EQ(0, QXDisconnect(h, nullptr));
    FreeLibrary(sim);
}

}  // namespace
