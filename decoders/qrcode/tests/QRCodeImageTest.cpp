// The region image, the threshold sweep, the region loop around the
// locator's regions, and the answers that failures turn into.
#include "QRCodeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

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

// The decoder's locator is the fake one while this lives (or until restored).
struct FakeLocator {
    ModuleState &s = state();
    DecoderFrame *saved = s.frame;
    DecoderFrame fake;
    FakeLocator()
    {
        fake.rsCorrect = saved->rsCorrect;
        fake.env = saved->env;
        fake.locFind = fakeFind;
        fake.locFree = fakeFree;
        s.frame = &fake;
        fakeSet.regions = fakeRegions;
    }
    void restore() { s.frame = saved; }
    ~FakeLocator() { restore(); }
};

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

namespace {

// A DIB of the layer whose every byte (padding too) is noise.
void *noiseDib(int width, int height, int depth, int ppm, std::mt19937 &rng)
{
    void *dib = IMGCreateDIB(width, height, depth, ppm, ppm);
    uint8_t *bits = static_cast<uint8_t *>(dib) + IMGBitsOffset(depth);
    for (size_t i = 0; i < size_t(IMGRowStride(depth, width)) * size_t(height); ++i)
        bits[i] = uint8_t(rng());
    return dib;
}

// Levels of an image as the layer's own chain of copies gives them.
struct Levels {
    int width = 0, height = 0, ppm = 0;
    std::vector<uint8_t> grey;
    GreyHistogram histogram{};
};

Levels levelsOf(WorkImage *work, int histogramWidth, int histogramHeight)
{
    Levels l;
    l.width = work->header.biWidth;
    l.height = work->header.biHeight;
    l.ppm = work->header.biXPelsPerMeter;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x)
            l.grey.push_back(IMGWorkGrey(work, x, y));
    IMGHistogram(work, PixelRect{0, histogramWidth - 1, 0, histogramHeight - 1}, l.histogram);
    IMGFreeWorkImage(work);
    return l;
}

// The caller's rectangle cut out, 100 dpi doubled, made grey.
Levels pageByCopies(const void *dib, int column, int row, int width, int height)
{
    void *crop = IMGCropDIB(dib, column, row, width, height);
    void *doubled = static_cast<const BITMAPINFOHEADER *>(dib)->biXPelsPerMeter == 3937 ? IMGDoubleDIB(crop) : nullptr;
    void *grey = IMGConvertToGrey8(doubled ? doubled : crop);
    Levels l = levelsOf(IMGWorkImageFromDIB(grey), 1, 1);
    IMGFreeDIB(crop);
    IMGFreeDIB(doubled);
    IMGFreeDIB(grey);
    return l;
}

// The slice scaled by the work image, back to a DIB, 100 dpi doubled.
Levels sliceByCopies(const void *slice, int factor, int histogramWidth, int histogramHeight)
{
    WorkImage *w = IMGWorkImageFromDIB(slice);
    const int width = w->header.biWidth * factor, height = w->header.biHeight * factor;
    WorkImage *scaled = IMGScaleWorkImage(w, width, height);
    void *dib = IMGCreateDIB(width, height, 8, scaled->header.biXPelsPerMeter, scaled->header.biYPelsPerMeter);
    EXPECT_TRUE(IMGWorkImageToDIB(dib, scaled));
    void *doubled = scaled->header.biXPelsPerMeter == 3937 ? IMGDoubleDIB(dib) : nullptr;
    Levels l = levelsOf(IMGWorkImageFromDIB(doubled ? doubled : dib), histogramWidth, histogramHeight);
    IMGFreeWorkImage(w);
    IMGFreeWorkImage(scaled);
    IMGFreeDIB(dib);
    IMGFreeDIB(doubled);
    return l;
}

void expectSameLevels(const QRCodeBitmapImage &image, const Levels &want, const std::string &what)
{
    ASSERT_EQ(image.getWidth(), want.width) << what;
    ASSERT_EQ(image.getHeight(), want.height) << what;
    EXPECT_EQ(image.getXPelsPerMeter(), want.ppm) << what;
    EXPECT_EQ(image.getMaxLevel(), 255) << what;
    int differ = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            differ += image.getPixel(x, y) != want.grey[size_t(y) * size_t(want.width) + size_t(x)];
    EXPECT_EQ(differ, 0) << what;
}

}  // namespace

// The page and the slices come out level for level as the image layer's
// chain of crops, conversions and work images makes them, whatever the
// depth, resolution, rectangle and factor.
TEST(QRCodeImage, GreyPlanesAsTheImageLayerMakesThem)
{
    std::mt19937 rng(7);
    for (int depth : {1, 4, 8, 24, 32})
        for (int ppm : {3937, 7874, 11811}) {
            void *dib = noiseDib(37, 23, depth, ppm, rng);
            struct Rect {
                int column, row, width, height;
            } rects[] = {{0, 0, 37, 23}, {5, 3, 20, 11}, {36, 22, 1, 1}};
            for (const Rect &r : rects) {
                const std::string what = "depth " + std::to_string(depth) + " ppm " + std::to_string(ppm) +
                                         " rect " + std::to_string(r.column) + "," + std::to_string(r.row) + " " +
                                         std::to_string(r.width) + "x" + std::to_string(r.height);
                const QRCodeBitmapImage page(RegionSpec{dib, r.column, r.row, r.width, r.height});
                const Levels want = pageByCopies(dib, r.column, r.row, r.width, r.height);
                expectSameLevels(page, want, what);
                // What the locator is handed holds the same levels.
                {
                    ConstDibView v;
                    ASSERT_TRUE(IMGCheckDIB(page.getDIB(), v)) << what;
                    EXPECT_EQ(v.width, want.width) << what;
                    EXPECT_EQ(v.height, want.height) << what;
                    int differ = 0;
                    for (int y = 0; y < v.height; ++y)
                        for (int x = 0; x < v.width; ++x)
                            differ += IMGReadLevel(v.data + size_t(y) * size_t(v.stride), v.bitsPerPixel, x) !=
                                      want.grey[size_t(y) * size_t(want.width) + size_t(x)];
                    EXPECT_EQ(differ, 0) << what;
                }
            }
            // An empty rectangle is no image.
            EXPECT_THROW(QRCodeBitmapImage(RegionSpec{dib, 0, 7, 37, 0}), const char *);
            IMGFreeDIB(dib);
        }
    for (int ppm : {3937, 7874, 11811})
        for (int factor : {1, 2, 3, 4}) {
            const std::string what = "slice ppm " + std::to_string(ppm) + " factor " + std::to_string(factor);
            void *slice = noiseDib(19, 13, 8, ppm, rng);
            const QRCodeBitmapImage image(slice, factor);
            // The histogram's rectangle may reach past the image: those pixels count as level 0.
            for (const auto &[hw, hh] : {std::pair{image.getWidth(), image.getHeight()}, std::pair{7, 5},
                                         std::pair{image.getWidth() + 9, image.getHeight() + 4}, std::pair{0, 3}}) {
                const Levels want = sliceByCopies(slice, factor, hw, hh);
                expectSameLevels(image, want, what);
                EXPECT_EQ(image.getThreshold(hw, hh), std::min(IMGOtsuThreshold(want.histogram), 190))
                    << what << " histogram " << hw << "x" << hh;
            }
            IMGFreeDIB(slice);
        }
}

// Light (1) at or above the threshold inside the rectangle; outside it only
// level 0 is dark.
TEST(QRCodeImage, BinarizeInsideAndOutsideTheRectangle)
{
    std::mt19937 rng(11);
    void *slice = noiseDib(21, 17, 8, 7874, rng);
    const QRCodeBitmapImage image(slice, 1);
    const int w = image.getWidth(), h = image.getHeight();
    struct Case {
        int left, top, right, bottom, threshold;
    } cases[] = {{0, 0, w, h, 128}, {0, 0, w, h, 0}, {0, 0, w, h, -5}, {0, 0, w, h, 255}, {0, 0, w, h, 256},
                 {0, 0, w, h, 900}, {5, 4, 20, 30, 100}, {-3, -2, 8, 9, 60}, {12, 3, 4, 9, 60}};
    // A kept block of an earlier bitmap is taken over uncleared: every pixel
    // must be written whatever it held.
    for (const Case &c : cases)
        for (const bool dirty : {false, true}) {
            if (dirty)
                state().spareBits.assign(size_t(w) * size_t(h) + 7, 0xAB);
            const Bitmap b = image.binarize(c.left, c.top, c.right, c.bottom, c.threshold);
            ASSERT_EQ(b.rows, h);
            ASSERT_EQ(b.cols, w);
            int differ = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int g = image.getPixel(x, y);
                    const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                    differ += b(y, x) != ((in ? g >= c.threshold : g != 0) ? 1 : 0);
                }
            EXPECT_EQ(differ, 0) << c.left << "," << c.top << "-" << c.right << "," << c.bottom << " at "
                                 << c.threshold << (dirty ? " over a kept block" : "");
        }
    std::vector<uint8_t>().swap(state().spareBits);
    IMGFreeDIB(slice);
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
// order.  The same symbol located twice gives its text once, and is
// decoded once.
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

    FakeLocator fake;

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

    // A region lying on a symbol already read is not decoded again: here
    // its slice holds the other symbol, which would be read if it were.
    fakeRegions[1] = real->regions[1];
    memcpy(fakeRegions[1].rect, real->regions[0].rect, sizeof fakeRegions[1].rect);
    QRCodeDecoder onRead;
    onRead.decodeRegions(image);
    ASSERT_EQ(onRead.results.size(), 1u);
    EXPECT_EQ(onRead.results[0]->text, texts[0]);

    // A place that gave no symbol kMaxTriesOfAPlace times is not decoded
    // again; once less and it still is.
    static_assert(kMaxTriesOfAPlace + 1 <= DVKBARCODELOCATE_MAX_REGIONS);
    fakeSet.count = kMaxTriesOfAPlace + 1;
    for (int i = 0; i < kMaxTriesOfAPlace; ++i)
        fakeRegions[i] = bad;
    fakeRegions[kMaxTriesOfAPlace] = real->regions[0];
    QRCodeDecoder oneTooMany;
    EXPECT_THROW(oneTooMany.decodeRegions(image), DecodingFailedException);
    fakeRegions[kMaxTriesOfAPlace - 1] = real->regions[0];
    QRCodeDecoder lastTry;
    lastTry.decodeRegions(image);
    ASSERT_EQ(lastTry.results.size(), 1u);
    EXPECT_EQ(lastTry.results[0]->text, texts[0]);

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

    fake.restore();
    s.frame->locFree(&real);
    IMGFreeDIB(blank);
}

// A region that gives no symbol is decoded again kFineScale times larger
// only when its slice is at most kMaxFineRegionMm a side: a slice of print
// a pixel inside that is binarised at both scales, one a pixel outside at
// its own only.
TEST(QRCodeRegions, FineDecodeOnlyOfSlicesUpToTheirBound)
{
    qrtest::useSupportLibraries();
    ModuleState &s = state();
    qxfix::ChequeSpec spec;
    spec.symbols = {symbol("a region", 100, 62)};
    const qxfix::Fixture f = qxfix::buildCheque(spec);
    const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data());
    ASSERT_EQ(h->biXPelsPerMeter, 7874);
    const QRCodeBitmapImage image(RegionSpec{f.dib.data(), 0, 0, h->biWidth, h->biHeight});
    RgnSet *real = nullptr;
    ASSERT_EQ(s.frame->locFind(image.getDIB(), 1, &real), 0);
    FakeLocator fake;
    fakeSet.count = 1;
    // Pixels binarised per pixel of the slice, and binarisations, with the
    // slice a side of `px` pixels of random dark and light print.
    auto spent = [&](int px) {
        void *slice = greyDib(px, px, 7874, 255);
        uint8_t *bits = static_cast<uint8_t *>(slice) + IMGBitsOffset(8);
        std::mt19937 rng{uint32_t(px)};
        for (int y = 0; y < px; ++y)
            for (int x = 0; x < px; ++x)
                bits[size_t(y) * size_t(IMGRowStride(8, px)) + size_t(x)] = rng() % 2 ? 30 : 230;
        fakeRegions[0] = real->regions[0];
        fakeRegions[0].slice = slice;
        QRCodeDecoder d;
        EXPECT_THROW(d.decodeRegions(image), DecodingFailedException);
        IMGFreeDIB(slice);
        return std::make_pair(s.binarisedPixels / (double(px) * px), s.binarisations);
    };
    const int bound = int(kMaxFineRegionMm * 7874 / 1000);  // 283 pixels of 0.127 mm at 36 mm
    const auto inside = spent(bound), outside = spent(bound + 1);
    EXPECT_EQ(inside.second, 2 * outside.second);
    EXPECT_DOUBLE_EQ(inside.first, outside.first * (1 + kFineScale * kFineScale));
    // The page's own scale at 200 dpi is 2: each binarisation is of 4 pixels a slice pixel.
    EXPECT_DOUBLE_EQ(outside.first, 4.0 * outside.second);
    fake.restore();
    s.frame->locFree(&real);
}

// A symbol in perspective, its fourth corner marked by no finder pattern:
// the alignment centres refined within the scaled limit carry the grid to
// it, and the symbol reads at angles all round.
TEST(QRCodeRegions, SymbolInPerspectiveReadsAllRound)
{
    qrtest::useSupportLibraries();
    for (const int angle : {0, 30, 90, 120, 330}) {
        qxfix::Symbol sym = symbol(std::string(120, 'K') + std::to_string(angle), 75, 35);
        sym.moduleMm = 0.45;
        sym.angleDeg = angle;
        sym.keystone = 0.05;
        qxfix::ChequeSpec spec;
        spec.dpi = 300;
        spec.blank = true;
        spec.symbols = {sym};
        const qxfix::Fixture f = qxfix::buildCheque(spec);
        const auto *h = reinterpret_cast<const BITMAPINFOHEADER *>(f.dib.data());
        const QRCodeBitmapImage image(RegionSpec{f.dib.data(), 0, 0, h->biWidth, h->biHeight});
        QRCodeDecoder d;
        d.decodeRegions(image);
        ASSERT_EQ(d.results.size(), 1u) << angle;
        EXPECT_EQ(d.results[0]->text, sym.text) << angle;
    }
}
