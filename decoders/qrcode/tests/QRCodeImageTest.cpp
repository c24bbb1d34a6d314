// The region image, the threshold sweep, the region loop around the
// locator's regions, and the answers that failures turn into.
#include "QRCodeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace QRCode;
using namespace QRCode::ExceptionHandler;

namespace {

// An 8-bit grey DIB of the layer, every pixel `grey`.
void *greyDib(int width, int height, int ppm, uint8_t grey)
{
    void *dib = IMGCreateDIB(width, height, 8, ppm, ppm);
    const int stride = IMGRowStride(8, width);
    memset(static_cast<uint8_t *>(dib) + IMGBitsOffset(8), grey, size_t(stride) * size_t(height));
    return dib;
}

qxfix::Symbol symbol(const std::string &text, double x, double y)
{
    qxfix::Symbol s;
    s.kind = qxfix::Kind::QR;
    s.text = text;
    EXPECT_EQ(qxfix::qrencodeMatrix(text, 'M', 0, s.matrix), "");
    s.moduleMm = 0.6;
    s.centreXmm = x;
    s.centreYmm = y;
    s.quietModules = 4;
    return s;
}

// A fake locator: the regions of `regions`, in that order.
RgnSet fakeSet;
Region fakeRegions[DVKBARCODELOCATE_MAX_REGIONS];
int fakeFind(const void *, int, RgnSet **set)
{
    *set = &fakeSet;
    return 0;
}
int fakeFree(RgnSet **set)
{
    *set = nullptr;
    return 0;
}

}  // namespace

TEST(QRCodeImage, ResolutionDoublingAndThreshold)
{
    // 100 dpi comes out at twice the size and 7874 pixels a metre; 200 dpi keeps its size.
    void *low = greyDib(30, 20, 3937, 200);
    const QRCodeBitmapImage a(RegionSpec{low, 0, 0, 30, 20});
    EXPECT_EQ(a.getWidth(), 60);
    EXPECT_EQ(a.getHeight(), 40);
    EXPECT_EQ(a.getXPelsPerMeter(), 7874);
    // A 100-dpi slice with factor 4 becomes 8 times its size.
    const QRCodeBitmapImage slice(low, 4);
    EXPECT_EQ(slice.getWidth(), 240);
    void *mid = greyDib(30, 20, 7874, 255);
    const QRCodeBitmapImage b(RegionSpec{mid, 0, 0, 30, 20});
    EXPECT_EQ(b.getWidth(), 30);
    EXPECT_LE(b.getThreshold(30, 20), 190);
    EXPECT_EQ(b.getPixel(-1, 0), 0);  // outside reads dark
    const Bitmap white = b.binarize(0, 0, 30, 20, 190);
    EXPECT_EQ(white(0, 0), 1);
    EXPECT_EQ(white(19, 29), 1);
    void *black = greyDib(30, 20, 7874, 0);
    const QRCodeBitmapImage c(RegionSpec{black, 0, 0, 30, 20});
    EXPECT_EQ(c.binarize(0, 0, 30, 20, 100)(5, 5), 0);
    // A crop outside the DIB is the system error of the image constructors.
    try {
        const QRCodeBitmapImage d(RegionSpec{mid, 10, 0, 30, 20});
        ADD_FAILURE();
    } catch (const char *e) {
        EXPECT_STREQ(e, "QRCODE_SYSTEM_ERROR");
    }
    IMGFreeDIB(low);
    IMGFreeDIB(mid);
    IMGFreeDIB(black);
}

TEST(QRCodeImage, LevelLists)
{
    EXPECT_EQ(QRCodeDecoder::levelList(100, 255), (std::vector<int>{100, 36, 44, 52, 60, 68, 76, 84, 92, 108, 116, 124, 132}));
    EXPECT_EQ(QRCodeDecoder::levelList(30, 255), (std::vector<int>{30, 0, 8, 16, 24, 32, 40, 48, 56}));
    EXPECT_EQ(QRCodeDecoder::levelList(190, 255),
              (std::vector<int>{190, 126, 134, 142, 150, 158, 166, 174, 182, 198, 206, 214, 222}));
    EXPECT_EQ(QRCodeDecoder::levelList(240, 255), (std::vector<int>{240}));
}

TEST(QRCodeImage, FailuresTurnIntoAnswers)
{
    struct Case {
        std::exception_ptr failure;
        int answer;
        const char *trace;
    } cases[] = {
        {std::make_exception_ptr(std::string("text")), -3, "text\n\nQRCODE_SYSTEM_ERROR\n\n"},
        {std::make_exception_ptr("QRCODE_SYSTEM_ERROR"), -3, "QRCODE_SYSTEM_ERROR\n\nQRCODE_SYSTEM_ERROR\n\n"},
        {std::make_exception_ptr(DecodingFailedException("No found DvkBarcodeLocation regions")), -7,
         "No found DvkBarcodeLocation regions\n\nQRCODE_NOT_DECODABLE\n\n"},
        {std::make_exception_ptr(InvalidVersionInfoException("v")), -7, "v\n\nQRCODE_NOT_DECODABLE\n\n"},
        {std::make_exception_ptr(std::out_of_range("QRCodeVector::operator() bad param")), -7,
         "QRCodeVector::operator() bad param\n\nQRCODE_NOT_DECODABLE\n\n"},
        {std::make_exception_ptr(std::range_error("r")), -7, "r\n\nQRCODE_NOT_DECODABLE\n\n"},
        {std::make_exception_ptr(InvalidDataBlockException("i")), -3, "\n\nQRCODE_SYSTEM_ERROR\n\n"},
        {std::make_exception_ptr(FinderPatternNotFoundException("f")), -3, "\n\nQRCODE_SYSTEM_ERROR\n\n"},
        {std::make_exception_ptr(std::bad_alloc()), -3, "\n\nQRCODE_SYSTEM_ERROR\n\n"},
    };
    for (const Case &c : cases) {
        std::string trace;
        EXPECT_EQ(answerOf(c.failure, trace), c.answer);
        EXPECT_EQ(trace, c.trace);
    }
    // A message longer than a trace line is cut to the line.
    std::string trace;
    answerOf(std::make_exception_ptr(std::logic_error(std::string(600, 'x'))), trace);
    EXPECT_EQ(trace.size(), size_t(kTraceLineMax));
}

// Three regions, the middle one not a symbol: the first and third texts in
// order.  The same symbol located twice gives its text once.
TEST(QRCodeRegions, EachRegionOnItsOwn)
{
    qrtest::useSupportLibraries();
    ModuleState &s = state();
    qxfix::ChequeSpec spec;
    spec.symbols = {symbol("first region", 100, 62), symbol("third region", 40, 70)};
    const qxfix::Fixture f = qxfix::buildCheque(spec);
    const QRCodeBitmapImage image(RegionSpec{f.dib.data(), 0, 0, reinterpret_cast<const BITMAPINFOHEADER *>(
                                                                     f.dib.data())->biWidth,
                                             reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data())->biHeight});
    RgnSet *real = nullptr;
    ASSERT_EQ(s.frame->locFind(image.getDIB(), 1, &real), 0);
    ASSERT_EQ(real->count, 2);
    void *blank = greyDib(120, 120, 7874, 255);
    Region bad = real->regions[0];
    bad.slice = blank;

    DecoderFrame *saved = s.frame;
    DecoderFrame fake;
    fake.rsCorrect = saved->rsCorrect;
    fake.env = saved->env;
    fake.locFind = fakeFind;
    fake.locFree = fakeFree;
    s.frame = &fake;
    fakeSet.regions = fakeRegions;

    fakeSet.count = 3;
    fakeRegions[0] = real->regions[0];
    fakeRegions[1] = bad;
    fakeRegions[2] = real->regions[1];
    QRCodeDecoder three;
    three.decodeRegions(image);
    ASSERT_EQ(three.results.size(), 2u);
    std::string texts[2] = {three.results[0]->text, three.results[1]->text};
    EXPECT_TRUE((texts[0] == "first region" && texts[1] == "third region") ||
                (texts[0] == "third region" && texts[1] == "first region"));

    fakeSet.count = 2;
    fakeRegions[1] = real->regions[0];
    QRCodeDecoder twice;
    twice.decodeRegions(image);
    EXPECT_EQ(twice.results.size(), 1u);

    fakeSet.count = 1;
    fakeRegions[0] = bad;
    QRCodeDecoder none;
    try {
        none.decodeRegions(image);
        ADD_FAILURE();
    } catch (const DecodingFailedException &e) {
        EXPECT_STREQ(e.what(), "Failed to decode -- No codeline found");
    }
    fakeSet.count = 0;
    EXPECT_THROW(QRCodeDecoder().decodeRegions(image), DecodingFailedException);

    s.frame = saved;
    s.frame->locFree(&real);
    IMGFreeDIB(blank);
}
