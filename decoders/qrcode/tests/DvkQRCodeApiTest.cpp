// QR Code symbols read through the kit's own export, after a connect to the
// simulated QX31 bound the reader beside libQxApi.so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "QxApi.h"
#include "SymbolFixtures.h"

TEST(QRCodeThroughTheKit, FirstThenNextThen13AndABlankCheque) {
    setenv("QX_SIMULATOR", "QX31", 1);
    SHORT h = 0;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    qxfix::ChequeSpec spec;
    spec.dpi = 200;
    spec.depth = 8;
    const std::pair<const char *, double> placed[] = {{"FIRST QR 0042", 100}, {"second symbol", 40}};
    for (const auto &[text, x] : placed) {
        qxfix::Symbol s;
        s.kind = qxfix::Kind::QR;
        s.text = text;
        ASSERT_EQ(qxfix::qrencodeMatrix(text, 'M', 0, s.matrix), "");
        s.moduleMm = 0.5, s.centreXmm = x, s.centreYmm = x > 50 ? 62 : 75, s.quietModules = 4;
        spec.symbols.push_back(s);
    }
    const qxfix::Fixture f = qxfix::buildCheque(spec);
    char text[64];
    int32_t length = sizeof text;
    ASSERT_EQ(QXReadBarcodeFromBitmap(nullptr, const_cast<uint8_t *>(f.dib.data()), 62, 0, 0, 0, 0, text, &length),
              0);
    std::vector<std::string> got = {text};
    EXPECT_EQ(length, int32_t(got[0].size()));
    length = sizeof text;
    EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 0);
    got.push_back(text);
    length = sizeof text;
    EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 13);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"FIRST QR 0042", "second symbol"}));

    spec.symbols.clear();
    const qxfix::Fixture blank = qxfix::buildCheque(spec);
    length = sizeof text;
    EXPECT_EQ(QXReadBarcodeFromBitmap(nullptr, const_cast<uint8_t *>(blank.dib.data()), 62, 0, 0, 0, 0, text,
                                      &length),
              -1207);
    while (QXDisconnect(0, nullptr) == 0) {
    }
    unsetenv("QX_SIMULATOR");
}
