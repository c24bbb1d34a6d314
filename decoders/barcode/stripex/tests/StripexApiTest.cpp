// The kit's barcode read from a bitmap, through libQxApi.so connected to the
// simulated QX31 (the connect binds Stripex beside the library).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "QxApi.h"
#include "KitCheques.h"

namespace {

// Connects to the simulated device before each test and disconnects afterwards until a call is
// refused, so that no connection stays open for the next test. The test reads the first symbol
// with the bitmap call and the second with the next call, until 13 says none is left.
class StripexThroughTheKit : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QX_SIMULATOR", "QX31", 1);
        SHORT h = 0;
        ASSERT_EQ(QXConnect(nullptr, nullptr, 31, &h), 0);
    }
    void TearDown() override {
        while (QXDisconnect(0, nullptr) == 0) {
        }
        unsetenv("QX_SIMULATOR");
    }
};

}  // namespace

TEST_F(StripexThroughTheKit, TwoSymbolsFirstThenNextThen13) {
    const qxfix::Fixture cheque = KitCheque200({KitCode128("FIRST-0042", 30), KitCode128("second 77", 60)});
    char text[64];
    int32_t length = sizeof text;
    ASSERT_EQ(QXReadBarcodeFromBitmap(nullptr, const_cast<uint8_t *>(cheque.dib.data()), 52, 0, 0, 0, 0, text,
                                      &length),
              0);
    EXPECT_STREQ(text, "FIRST-0042");
    EXPECT_EQ(length, 10);
    // The length goes in as the buffer's size and comes back as the text's, here 10; without this
    // reset the next call would be told of 10 bytes instead of 64.
    length = sizeof text;
    EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 0);
    EXPECT_STREQ(text, "second 77");
    EXPECT_EQ(length, 9);
    length = sizeof text;
    EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 13);

    const qxfix::Fixture blank = KitCheque200({});
    length = sizeof text;
    EXPECT_EQ(QXReadBarcodeFromBitmap(nullptr, const_cast<uint8_t *>(blank.dib.data()), 52, 0, 0, 0, 0, text,
                                      &length),
              -1202);
    EXPECT_STREQ(text, "");
}
