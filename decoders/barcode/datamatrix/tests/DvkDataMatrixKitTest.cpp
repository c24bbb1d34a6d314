// The kit side: a cheque with two Data Matrix symbols fed through the
// simulated QX31 and taken with QXReadImage; DATAMATRIX_Decode bound by
// name beside libQxApi.so and called as the kit's Data Matrix read task
// calls it (length out = capacity, reply moved into the -1200 range, the
// list walked text by text).
#include "DvkDataMatrix.h"
#include "DmSymbols.h"
#include "QxApi.h"
#include "QxSim.h"
#include "QxWin.h"
#include "SymbolFixtures.h"
#include "imagelayer/DvkImageLayer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string binDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

using DecodeFn = int (*)(const void *, int, int, int, int, int, int *, char *);

// The kit's translation of the reader's replies.
int translated(int rc) { return rc == 0 ? 0 : rc == 1 ? 2 : rc - 1200; }

// What the barcode-list exports give: the first text and then the next
// ones (13 after the last).
struct BarcodeList {
    std::vector<char> buffer = std::vector<char>(4096, 0);
    size_t position = 0;
    size_t total = 0;  // what the task reports: the bytes before the closing double NUL
    int next(std::string &text)
    {
        if (position >= buffer.size() || buffer[position] == '\0')
            return 13;
        text = buffer.data() + position;
        position += text.size() + 1;
        return 0;
    }
};

int readAsTheKit(DecodeFn decode, const void *image, BarcodeList &list, std::string &first, int &length)
{
    list.buffer.assign(4096, 0);
    list.position = 0;
    int lengthOut = 4096;  // the length out carries the capacity in
    const int rc = translated(decode(image, 0, 0, 0, 0, 0, &lengthOut, list.buffer.data()));
    if (rc != 0)
        return rc;
    // Bytes before the closing double NUL.
    size_t n = 0;
    while (n + 1 < list.buffer.size() && !(list.buffer[n] == '\0' && list.buffer[n + 1] == '\0'))
        ++n;
    list.total = n;
    // What the reader left of the capacity: the two closing NULs and every
    // stored text with its NUL are gone.
    EXPECT_EQ(lengthOut & 0xFFFF, int(4096 - 2 - (n + 1)));
    list.next(first);
    length = int(first.size());
    return 0;
}

qxfix::Symbol dm(const std::string &text, double x, double y, double angle)
{
    qxfix::Symbol s;
    s.kind = qxfix::Kind::DataMatrix;
    s.text = text;
    EXPECT_EQ(dmtest::dmtxwrite(text, "18x18", 'a', s.matrix), "");
    s.moduleMm = 0.6;
    s.centreXmm = x;
    s.centreYmm = y;
    s.angleDeg = angle;
    return s;
}

// The front image of a 300-dpi cheque fed through the simulated unit.
HANDLE feed(SHORT h, HMODULE sim, const std::vector<qxfix::Symbol> &symbols, HANDLE &rear)
{
    qxfix::ChequeSpec spec;
    spec.dpi = 300;
    spec.depth = 8;
    spec.symbols = symbols;
    const qxfix::Fixture f = qxfix::buildCheque(spec);
    const auto *ch = reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data());
    EXPECT_EQ(1296, ch->biHeight);
    const int lines = ch->biWidth, stride = IMGRowStride(8, lines);
    const uint8_t *bits = f.dib.data() + IMGBitsOffset(8);
    // Line j of the unit is column j; pixel k is row k from the bottom edge.
    std::vector<BYTE> front(size_t(lines) * 1296);
    for (int j = 0; j < lines; ++j)
        for (int k = 0; k < 1296; ++k)
            front[size_t(j) * 1296 + size_t(k)] = bits[size_t(k) * size_t(stride) + size_t(j)];
    auto push = reinterpret_cast<decltype(&QxSimPushDocument)>(GetProcAddress(sim, "QxSimPushDocument"));
    EXPECT_NE(nullptr, push);
    QxSimDocumentImage doc{};
    doc.lines = DWORD(lines);
    doc.front = front.data();
    doc.codeline = "<123456< :021000021: 87654321<";
    EXPECT_EQ(0, push(0, &doc));
    EXPECT_EQ(0, QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'W', 0, nullptr, 0, nullptr));
    HANDLE image = nullptr;
    EXPECT_EQ(0, QXReadImage(h, nullptr, 0, 'X', 0, 0, &image, &rear, nullptr, nullptr));
    return image;
}

}  // namespace

TEST(DataMatrixThroughTheKit, TwoSymbolsFromTheSimulatedQx31)
{
    setenv("QX_SIMULATOR", "QX31", 1);
    setenv("QX_SIMULATOR_DOCUMENTS", "0", 1);
    SHORT h = -1;
    ASSERT_EQ(0, QXConnect(nullptr, nullptr, 31, &h));
    HMODULE sim = LoadLibraryA((binDir() + "/QxSim.dll").c_str());
    ASSERT_NE(nullptr, sim);
    // Bound beside libQxApi.so, by the name the kit binds it with.
    HMODULE module = QxLoadLibraryBeside("DvkDataMatrix.DLL", reinterpret_cast<const void *>(&QXConnect));
    ASSERT_NE(nullptr, module);
    const auto decode = reinterpret_cast<DecodeFn>(GetProcAddress(module, "DATAMATRIX_Decode"));
    ASSERT_NE(nullptr, decode);

    HANDLE rear = nullptr;
    HANDLE image = feed(h, sim, {dm("FIRST 0042", 50, 30, 0), dm("second-77", 120, 70, 12)}, rear);
    ASSERT_NE(nullptr, image);
    const void *dib = GlobalLock(image);
    EXPECT_EQ(7874, static_cast<const BITMAPINFOHEADER *>(dib)->biXPelsPerMeter);
    BarcodeList list;
    std::string first, second, none;
    int length = 0;
    ASSERT_EQ(0, readAsTheKit(decode, dib, list, first, length));
    // Which one comes first depends on which way up the transport took
    // the cheque; both come, one after the other, then 13.
    EXPECT_EQ(length, int(first.size()));
    EXPECT_EQ(0, list.next(second));
    EXPECT_EQ(13, list.next(none));
    EXPECT_EQ(list.total, first.size() + 1 + second.size());
    std::vector<std::string> got = {first, second};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"FIRST 0042", "second-77"}));
    GlobalUnlock(image);
    EXPECT_EQ(0, QXFreeImage(nullptr, &image));
    EXPECT_EQ(0, QXFreeImage(nullptr, &rear));

    // A blank cheque: nothing decoded, -7 in the kit's range.
    image = feed(h, sim, {}, rear);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(-1207, readAsTheKit(decode, GlobalLock(image), list, first, length));
    GlobalUnlock(image);
    EXPECT_EQ(0, QXFreeImage(nullptr, &image));
    EXPECT_EQ(0, QXFreeImage(nullptr, &rear));

    EXPECT_EQ(0, QXDisconnect(h, nullptr));
    FreeLibrary(module);
    FreeLibrary(sim);
}

// The same two symbols through the kit's own read: the connect bound the
// reader, the export fills the kit's barcode list.
TEST(DataMatrixThroughTheKit, QXReadBarcodeFromBitmapThenQXGetNextBarcode)
{
    setenv("QX_SIMULATOR", "QX31", 1);
    setenv("QX_SIMULATOR_DOCUMENTS", "0", 1);
    SHORT h = -1;
    ASSERT_EQ(0, QXConnect(nullptr, nullptr, 31, &h));
    HMODULE sim = LoadLibraryA((binDir() + "/QxSim.dll").c_str());
    ASSERT_NE(nullptr, sim);
    HANDLE rear = nullptr;
    HANDLE image = feed(h, sim, {dm("FIRST 0042", 50, 30, 0), dm("second-77", 120, 70, 12)}, rear);
    ASSERT_NE(nullptr, image);
    char text[64];
    int32_t length = sizeof text;
    ASSERT_EQ(0, QXReadBarcodeFromBitmap(nullptr, image, 61, 0, 0, 0, 0, text, &length));
    std::vector<std::string> got = {text};
    EXPECT_EQ(length, int32_t(got[0].size()));
    length = sizeof text;
    EXPECT_EQ(0, QXGetNextBarcode(nullptr, text, &length));
    got.push_back(text);
    length = sizeof text;
    EXPECT_EQ(13, QXGetNextBarcode(nullptr, text, &length));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"FIRST 0042", "second-77"}));
    EXPECT_EQ(0, QXFreeImage(nullptr, &image));
    EXPECT_EQ(0, QXFreeImage(nullptr, &rear));

    image = feed(h, sim, {}, rear);
    ASSERT_NE(nullptr, image);
    length = sizeof text;
    EXPECT_EQ(-1207, QXReadBarcodeFromBitmap(nullptr, image, 61, 0, 0, 0, 0, text, &length));
    EXPECT_EQ(0, QXFreeImage(nullptr, &image));
    EXPECT_EQ(0, QXFreeImage(nullptr, &rear));
    EXPECT_EQ(0, QXDisconnect(h, nullptr));
    FreeLibrary(sim);
}
