// The bytes every command of the driver puts on the unit's command pipe,
// written out by hand from the command set.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Qx31FakePipes.h"
#include "Qx31Routines.h"
#include "Qx31WireCases.h"

namespace {

// Each wire case runs against its own freshly installed fake unit. The pointer is only borrowed,
// so it must not be used once TearDown has removed the fake.
class WireTest : public ::testing::TestWithParam<WireCase> {
protected:
    void SetUp() override { fake_ = &InstallFake(); }
    void TearDown() override { RemoveFake(); }
    FakeUnit *fake_ = nullptr;
};

TEST_P(WireTest, BytesOnTheCommandPipe)
{
    const uint8_t cfg[4] = {0x08, 0, 0, 0};
    const uint16_t h = OpenFake(cfg);
    GetParam().run(h);
    // Stops the test here when nothing was written, since front() on an empty list is undefined.
    // Only the first recorded write is compared; later ones go unchecked.
    ASSERT_FALSE(fake_->writes.empty());
    EXPECT_EQ(Hex(fake_->writes.front()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Qx31, WireTest, ::testing::ValuesIn(Qx31WireCases()),
                         [](const auto &param) { return WireCaseName(param.param); });

TEST(Qx31Blocks, ReadDataBlockLayout)
{
    // The arguments are chosen so that the block counts upwards: 0x06050403 must leave as 03 04 05
    // 06, low byte first. A swapped field or byte order breaks the run.
    const ReadDataBlock_Qx31 b = EncodeReadData_Qx31(0xF0, 0x01, 0x02, 0x06050403, 0x0807, 0x0A09, 0x0E0D0C0B);
    EXPECT_EQ(Hex(Bytes(b.bytes, b.bytes + 16)), "28 F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E");
}

TEST(Qx31Blocks, PrintStringPayloadIsCutToSeventyCharacters)
{
    const std::string text(100, 'x');
    const Bytes p = PayloadInvalStr_Qx31('1', text.c_str(), 100);
    // 73 is the 0x02 byte, the '1', 70 characters at indexes 2 to 71 and the closing zero at 72.
    ASSERT_EQ(p.size(), 73u);
    EXPECT_EQ(p[0], 0x02);
    EXPECT_EQ(p[1], '1');
    EXPECT_EQ(p[71], 'x');
    EXPECT_EQ(p[72], 0);
}

TEST(Qx31Blocks, InquiryFields)
{
    FakeAnswer a = InquiryAnswer(nullptr, " 3.40   ");
    a.bytes[0] = 0x18;
    a.bytes[3] = 0x04;
    UsbDevice_Qx31 dev{};
    StoreInquiry_Qx31(&dev, a.bytes.data());
    EXPECT_EQ(dev.Config[0], 0x18);
    EXPECT_EQ(dev.Config[3], 0x04);
    EXPECT_STREQ(dev.FwName, "QX31    ");
    EXPECT_STREQ(dev.FwVersion, ""); // starts with a blank
    EXPECT_STREQ(dev.Data_Fw, "2026/01/02");
    EXPECT_STREQ(dev.UnitID, "QX3100012345");
    EXPECT_STREQ(dev.InkJet, "INKJET-01   ");
    EXPECT_EQ(dev.Feature[0], '0');
    EXPECT_EQ(dev.Feature[1], 6);
    // The same dev still holds the serial number of the first call, so this also checks that an
    // empty field overwrites the old text.
    a.bytes[32] = 0; // empty serial number
    StoreInquiry_Qx31(&dev, a.bytes.data());
    EXPECT_STREQ(dev.UnitID, "");
    EXPECT_STREQ(dev.FwVersion, "");
}

TEST(Qx31Blocks, TestUnitAnswerFields)
{
    const uint8_t answer[16] = {0xEE, 0x19, 0x81, 0x03, 0x44, 0x55, 0xEE, 0x2A,
                                0x00, 0x00, 0x86, 0x00, 0x10, 0x20, 0x00, 0x00};
    const TestUnitReply_Qx31 r = DecodeTestUnit_Qx31(answer);
    EXPECT_EQ(r.senseKey, 0x19);
    EXPECT_EQ(r.status[0], 0x81);
    EXPECT_EQ(r.status[3], 0x55);
    EXPECT_EQ(r.codelineLength, 0x2A);
    // Lengths are read low byte first: 00 00 86 00 at bytes 8 to 11 gives 0x860000, and 10 20 00
    // 00 at bytes 12 to 15 gives 0x2010.
    EXPECT_EQ(r.frontLength, 0x860000u);
    EXPECT_EQ(r.rearLength, 0x2010u);
}

} // namespace
