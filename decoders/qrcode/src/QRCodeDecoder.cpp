// The region loop with its threshold sweep, Reed-Solomon correction of the
// blocks and the reading of the data bit stream.
#include "QRCodeReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace QRCode {

using namespace ExceptionHandler;

// ---- error correction ------------------------------------------------------------------------

int correctBlock(int *block, int length, int nCheck, int *corrected)
{
    ModuleState &s = state();
    // The corrector gets the codewords in reverse order, so a copy is turned round for it and
    // turned back afterwards. The copy goes back into block whatever the outcome, so after -1 the
    // contents of block are not to be relied on. Without a frame or a corrector the answer is -1
    // too.
    std::vector<int> copy(block, block + length);
    std::reverse(copy.begin(), copy.end());
    char name[64];
    snprintf(name, sizeof name, "qrCode_%s_%04d", s.callStamp, s.decodeCounter);
    int count = 0;
    const int rc = (s.frame && s.frame->rsCorrect) ? s.frame->rsCorrect(s.frame->env, copy.data(), length, nCheck,
                                                                         name, &count)
                                                   : -1;
    std::reverse(copy.begin(), copy.end());
    std::copy(copy.begin(), copy.end(), block);
    if (corrected)
        *corrected = rc == 0 ? count : 0;
    return rc == 0 ? 0 : -1;
}

// Undoes the interleaving of n codewords over b blocks and corrects each block. On return with b
// above 1 the data codewords stand at the front of codewords in block order, with zeros behind
// them. False means that at least one block could not be corrected or that the sizes do not fit
// together.
bool correctDataBlocks(int *codewords, int n, int totalEC, int b, int *corrected, BlockCorrector corrector)
{
    *corrected = 0;
    if (b < 1 || n < 1 || totalEC % b != 0)
        return false;
    // n = 134, totalEC = 72 and b = 4 give e = 18, s = 33 and l = 2: two short blocks of 33 (15
    // data) come first, then two long ones of 34 (16 data).
    const int e = totalEC / b, s = n / b, l = n % b;
    if (s - e < 1)
        return false;
    // A single block is not interleaved, so it is corrected in place and its check codewords stay
    // behind the data.
    if (b == 1) {
        int c = 0;
        const bool ok = corrector(codewords, n, e, &c) == 0;
        *corrected = ok ? c : 0;
        return ok;
    }
    std::vector<std::vector<int>> blocks(static_cast<size_t>(b));
    for (int j = 0; j < b; ++j) {
        const bool longBlock = j >= b - l;
        const int length = longBlock ? s + 1 : s;
        std::vector<int> &block = blocks[size_t(j)];
        block.resize(size_t(length));
        // Data codewords lie in turns of b, then the extra data codewords of the l long blocks,
        // then the check codewords in turns again. With the numbers above, blocks 2 and 3 find
        // their 16th data codeword at 15 * 4 + 2 - 2 = 60 and at 61. The first check codewords of
        // blocks 0 and 1 follow at 15 * 4 + 0 + 2 = 62 and at 63.
        for (int k = 0; k < length; ++k) {
            int index;
            if (!longBlock)
                index = k < s - e ? k * b + j : k * b + j + l;
            else
                index = k < s - e ? k * b + j : k * b + j - (b - l);
            block[size_t(k)] = codewords[index];
        }
    }
    bool all = true;
    int sum = 0;
    // A failed block does not end the loop: the others are still corrected and packed, but the
    // answer is false and the count 0.
    for (std::vector<int> &block : blocks) {
        int c = 0;
        if (corrector(block.data(), int(block.size()), e, &c) == 0)
            sum += c;
        else
            all = false;
    }
    // Drops the e check codewords of each block. In the example 15 + 15 + 16 + 16 = 62 data
    // codewords remain, which is n - totalEC, the limit getNextBits reads up to.
    int out = 0;
    for (const std::vector<int> &block : blocks)
        for (size_t k = 0; k + size_t(e) < block.size(); ++k)
            codewords[out++] = block[k];
    std::fill(codewords + out, codewords + n, 0);
    *corrected = all ? sum : 0;
    return all;
}

// ---- data bit stream -------------------------------------------------------------------------

namespace {

// Width of the character count: the row is dataLengthMode, the column the kind that getDataByte
// derives from the mode. A byte segment in version 5 takes row 0, column 2, so 8 bits.
const int kCountBits[3][4] = {{10, 9, 8, 8}, {12, 11, 16, 10}, {14, 13, 16, 12}};
const char kAlphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

}  // namespace

QRCodeDataBlockReader::QRCodeDataBlockReader(const int *b, int n, int version, int ec)
    : blocks(b), blocksNumber(n), numErrorCorrectionCode(ec)
{
    dataLengthMode = version <= 9 ? 0 : version <= 26 ? 1 : 2;
}

// Takes n bits, the highest bit of each codeword first, and leaves both pointers on the next
// unread bit. The limit is tested before each bit, so a segment may end exactly with the last data
// codeword but not one bit later.
int QRCodeDataBlockReader::getNextBits(int n)
{
    // Only the data codewords carry the stream: what follows them is check
    // codewords or the zeros of the de-interleaving.
    const int available = blocksNumber - numErrorCorrectionCode;
    int value = 0;
    for (int i = 0; i < n; ++i) {
        if (blockPointer >= available)
            throw InvalidDataBlockException("Segment runs past the data codewords");
        value = (value << 1) | ((blocks[blockPointer] >> bitPointer) & 1);
        if (--bitPointer < 0) {
            bitPointer = 7;
            ++blockPointer;
        }
    }
    return value;
}

std::string QRCodeDataBlockReader::decodeNumericSegment(int count)
{
    // Three digits take 10 bits, a rest of two takes 7 and of one takes 4, so "12345" is read as
    // 123 and 45. Ten bits reach 1023, hence the check against 999. The padding keeps leading
    // zeros: 7 in a group of three gives "007".
    std::string s;
    while (count > 0) {
        const int digits = std::min(count, 3);
        const int value = getNextBits(digits == 3 ? 10 : digits == 2 ? 7 : 4);
        const int limit = digits == 3 ? 999 : digits == 2 ? 99 : 9;
        if (value > limit)
            throw InvalidDataBlockException("Invalid numeric group: " + toString(value));
        char text[12];  // room for any int, so the compiler sees no cut
        snprintf(text, sizeof text, "%0*d", digits, value);
        s += text;
        count -= digits;
    }
    return s;
}

std::string QRCodeDataBlockReader::decodeAlphanumericSegment(int count)
{
    std::string s;
    // Eleven bits reach 2047, and 2047 / 45 = 45 is one past the table, so the index has to be
    // checked. getDataByte turns this out_of_range into an InvalidDataBlockException.
    auto at = [](int v) {
        if (v < 0 || v >= 45)
            throw std::out_of_range("invalid string position");
        return kAlphanumeric[v];
    };
    while (count >= 2) {
        // A pair is stored as 45 * first + second: 462 gives 10 and 12, which are "AC".
        const int v = getNextBits(11);
        s += at(v / 45);
        s += at(v % 45);
        count -= 2;
    }
    if (count == 1)
        s += at(getNextBits(6));
    return s;
}

std::string QRCodeDataBlockReader::decodeByteSegment(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += char(getNextBits(8));
    return s;
}

std::string QRCodeDataBlockReader::decodeKanjiSegment(int count)
{
    // 13 bits a character give back its two Shift JIS bytes.
    std::string s;
    for (int i = 0; i < count; ++i) {
        const int v = getNextBits(13);
        // For v = 256 the quotient is 1 and the rest 0x40, so code is 0x0140, and adding 0x8140
        // gives the bytes 0x82 0x80. The second offset jumps the gap between the two ranges of
        // lead bytes: codes below 0x1F00 end at lead byte 0x9F, and 0x1F00 itself becomes 0xE040.
        int code = ((v / 0xC0) << 8) | (v % 0xC0);
        code += code < 0x1F00 ? 0x8140 : 0xC140;
        s += char((code >> 8) & 0xFF);
        s += char(code & 0xFF);
    }
    return s;
}

std::string QRCodeDataBlockReader::getDataByte()
{
    Tracer &t = tracer();
    t.write("QRCodeDataBlockReader::getDataByte Reading data blocks *******************\n");
    if (t.enabled)
        t.write("blocksNumber: " + toString(blocksNumber) + "\ndataLengthMode: " + toString(dataLengthMode) +
                "\nblockPointer: " + toString(blockPointer) + "\nbitPointer: " + toString(bitPointer) +
                "\ndataLength " + toString(dataLength) + "\nnumErrorCorrectionCode " +
                toString(numErrorCorrectionCode) + "\n\n");
    std::string text;
    try {
        // Stops once fewer than two data codewords are left. A segment needs 4 bits of mode and at
        // least 8 of count, more than the last codeword holds, so none can start there. The stream
        // may therefore end without a mode 0.
        while (blockPointer <= blocksNumber - numErrorCorrectionCode - 2) {
            const int mode = getNextBits(4);
            if (mode == 0)
                break;
            int kind;
            const char *label;
            switch (mode) {
            case 1: kind = 0, label = "Mode: Figure\n"; break;
            case 2: kind = 1, label = "Mode: Roman&Figure\n"; break;
            case 4: kind = 2, label = "Mode: 8bit\n"; break;
            case 8: kind = 3, label = "Mode: Kanji\n"; break;
            default: {
                if (t.enabled) {
                    const int guess = mode == 3 ? 1 : (mode == 9 || mode == 10 || mode == 11) ? 8 : 4;
                    t.write("Invalid mode: " + toString(mode) + "\nGuessed mode: " + toString(guess));
                }
                // The guessed mode goes to the trace only. A mode outside the four above fails the
                // whole symbol, with the text read before it, and the caller moves on to its next
                // threshold or grid step.
                throw InvalidDataBlockException("Invalid mode: " + toString(mode));
            }
            }
            dataLength = getNextBits(kCountBits[dataLengthMode][kind]);
            if (dataLength < 1)
                throw InvalidDataBlockException("Invalid data length: " + toString(dataLength));
            t.write(label);
            switch (kind) {
            case 0: text += decodeNumericSegment(dataLength); break;
            case 1: text += decodeAlphanumericSegment(dataLength); break;
            case 2: text += decodeByteSegment(dataLength); break;
            default: text += decodeKanjiSegment(dataLength); break;
            }
            t.write(text + "\n");
        }
        if (text.empty())
            throw InvalidDataBlockException("Empty data block");
    } catch (const InvalidDataBlockException &) {
        throw;
    } catch (const std::exception &e) {
        // Callers retry on InvalidDataBlockException, so other standard exceptions, such as the
        // out_of_range of the alphanumeric table, are changed into it.
        throw InvalidDataBlockException(e.what());
    }
    // Cuts the text at its first NUL, because decodeBody separates the texts of several symbols by
    // NULs.
    return std::string(text.c_str());
}

// ---- symbol to text --------------------------------------------------------------------------

std::unique_ptr<DecodeResult> QRCodeDecoder::decode(const QRCodeSymbol &symbol)
{
    Tracer &t = tracer();
    if (t.enabled)
        t.write("QRCode symbol ******************************\n" + symbol.dump());
    if (!symbol.formatValid)
        throw InvalidDataBlockException("QRCodeDecoder::decode() : Format information unreadable\n");
    // Each failure from here on is thrown as InvalidDataBlockException, which tells the loops in
    // decodeWithTiming and decodeAlternative that these modules are wrong and others may do.
    // rs.totalEC goes to the reader too, so that it stops before the check codewords.
    std::vector<int> codewords = symbol.getDataBlocks();
    const RsBlocks rs = rsBlockTable(symbol.version, symbol.errorCorrectionLevel);
    int corrected = 0;
    if (int(codewords.size()) != symbol.dataCapacity || rs.blocks == 0 ||
        !correctDataBlocks(codewords.data(), symbol.dataCapacity, rs.totalEC, rs.blocks, &corrected))
        throw InvalidDataBlockException("QRCodeDecoder::decode() : Correction Data Blocks Fail\n");
    QRCodeDataBlockReader reader(codewords.data(), symbol.dataCapacity, symbol.version, rs.totalEC);
    auto result = std::make_unique<DecodeResult>();
    result->text = reader.getDataByte();
    result->corrected = corrected;
    return result;
}

// ---- region loop -------------------------------------------------------------------------------

std::vector<int> QRCodeDecoder::levelList(int level, int maxLevel)
{
    // The level itself comes first, then a sweep from 64 below to 32 above in steps of 8, if the
    // image has levels that high. Level 120 with maxLevel 200 gives 120, then 56, 64 and so on to
    // 152 without a second 120; with maxLevel 140 it gives 120 alone.
    std::vector<int> levels{level};
    if (maxLevel >= level + 32)
        for (int t = std::max(level - 64, 0); t <= level + 32; t += 8)
            if (t != level)
                levels.push_back(t);
    return levels;
}

std::unique_ptr<DecodeResult> QRCodeDecoder::decodeWithTiming(const QRCodeImage &image, const Corners &corners,
                                                              const std::vector<int> &levels)
{
    Tracer &t = tracer();
    t.write("Decode 'Timing' started\n\n");
    reader = std::make_unique<QRCodeImageReader>();
    std::unique_ptr<QRCodeSymbol> symbol;
    try {
        symbol = reader->getQRCodeSymbolWithTiming(image, corners, levels);
    } catch (const SymbolNotFoundException &e) {
        // decodeRegionAt goes on to decodeAlternative only after a DecodingFailedException, so the
        // failures here are changed into that type.
        throw DecodingFailedException(e.what());
    }
    // The reader reports which level gave the symbol, and the retries go on behind it, so the
    // levels already passed are not tried again.
    size_t k = size_t(reader->thresholdIndex);
    for (;;) {
        try {
            std::unique_ptr<DecodeResult> result = decode(*symbol);
            symbol.reset();
            return result;
        } catch (const InvalidDataBlockException &e) {
            symbol.reset();
            t.write(e.what());
            // Thresholds whose modules are those that just failed are passed.
            while (!symbol) {
                // k grows on each pass and is not reset, so the retries end with the list. The
                // message thrown is that of the last decode that failed.
                if (++k >= levels.size())
                    throw DecodingFailedException(e.what());
                t.write("\n\nDecode 'Timing' restarted #" + toString(int(k)) + "\n");
                if (t.enabled)
                    ++t.stepNo;
                try {
                    symbol = reader->getQRCodeMatrix(image, levels[k]);
                } catch (const std::out_of_range &r) {
                    throw DecodingFailedException(r.what());
                }
            }
        }
    }
}

std::unique_ptr<DecodeResult> QRCodeDecoder::decodeAlternative(const QRCodeImage &image, const Corners &corners,
                                                               int level)
{
    Tracer &t = tracer();
    const std::vector<Point> &adj = state().adjPts;
    // Step 0 makes a new reader and samples at the single level given; the later steps ask that
    // same reader for grids shifted by adj[k], so it has to live through the loop. adj[0] is not
    // used, as step 0 is the unshifted grid. A logic_error from the sampling ends all steps, while
    // unreadable data only moves on to the next.
    for (size_t k = 0;;) {
        t.write("\n\nDecode alternative start width #" + toString(int(k)) + "\n\n");
        if (t.enabled)
            ++t.stepNo;
        std::unique_ptr<QRCodeSymbol> symbol;
        try {
            if (k == 0) {
                reader = std::make_unique<QRCodeImageReader>();
                symbol = reader->getQRCodeSymbol(image, corners, level);
            } else {
                symbol = reader->getQRCodeSymbolWithAdjustedGrid(adj[k]);
            }
        } catch (const std::logic_error &) {
            throw DecodingFailedException("FinderPattern");
        }
        if (!symbol) {  // the modules of the grid before, which failed
            if (++k >= adj.size())
                throw DecodingFailedException("InvalidDataBlock");
            continue;
        }
        try {
            return decode(*symbol);
        } catch (const InvalidDataBlockException &e) {
            t.write(e.what());
            if (++k >= adj.size())
                throw DecodingFailedException(e.what());
        }
    }
}

namespace {

struct Box {
    int x0, y0, x1, y1;
};

Box boxOf(const RgnPoint *rect)
{
    Box b{rect[0].x, rect[0].y, rect[0].x, rect[0].y};
    for (int i = 1; i < 4; ++i) {
        b.x0 = std::min(b.x0, rect[i].x), b.x1 = std::max(b.x1, rect[i].x);
        b.y0 = std::min(b.y0, rect[i].y), b.y1 = std::max(b.y1, rect[i].y);
    }
    return b;
}

bool overlaps(const RgnPoint *a, const RgnPoint *b)
{
    // Compares upright boxes, not the turned rectangles, and boxes that only touch count as
    // overlapping.
    const Box p = boxOf(a), q = boxOf(b);
    return p.x0 <= q.x1 && q.x0 <= p.x1 && p.y0 <= q.y1 && q.y0 <= p.y1;
}

// Whether the centre of corners b lies inside the quadrilateral a (O, A, C,
// B in turn round it, C = A + B - O).
bool centreInside(const RgnPoint *a, const RgnPoint *b)
{
    const double cx = (b[0].x + b[1].x + b[2].x + b[3].x) / 4.0, cy = (b[0].y + b[1].y + b[2].y + b[3].y) / 4.0;
    // Corners are stored as O, A, B, C, so the last two are swapped to walk round the edge. The
    // point is inside when no two cross products differ in sign; a zero, for a point on an edge
    // line, counts for neither. For the square from (0,0) to (10,10), centre (5,5) gives 50 four
    // times, while (15,5) gives 50 and -50 and lies outside.
    const RgnPoint ring[4] = {a[0], a[1], a[3], a[2]};
    int positive = 0, negative = 0;
    for (int i = 0; i < 4; ++i) {
        const RgnPoint &p = ring[i], &q = ring[(i + 1) % 4];
        const double cross = double(q.x - p.x) * (cy - p.y) - double(q.y - p.y) * (cx - p.x);
        positive += cross > 0;
        negative += cross < 0;
    }
    return positive == 0 || negative == 0;
}

// The slice set in a light border of `border` pixels a side (rows as
// stored, so every corner moves by (border, border)); null when it cannot be made.
void *borderedSlice(const void *slice, int border)
{
    ConstDibView v;
    if (!IMGCheckDIB(slice, v) || v.bitsPerPixel != 8 || border < 1)
        return nullptr;
    // A slice of 400 x 300 with border 20 becomes 440 x 340. The rows get a new stride, so they
    // are copied one by one. The caller owns the new DIB; decodeCopy frees it.
    const int32_t w = v.width + 2 * border, h = v.height + 2 * border;
    void *out = IMGCreateDIB(w, h, 8, v.xPelsPerMeter, v.yPelsPerMeter);
    if (!out)
        return nullptr;
    uint8_t *bits = static_cast<uint8_t *>(out) + IMGBitsOffset(8);
    const size_t stride = size_t(IMGRowStride(8, w));
    memset(bits, 255, stride * size_t(h));
    for (int32_t y = 0; y < v.height; ++y)
        memcpy(bits + size_t(y + border) * stride + size_t(border), v.data + size_t(y) * size_t(v.stride),
               size_t(v.width));
    return out;
}

// The slice's levels stretched over the whole range, when the middle of
// its levels lies above the region loop's threshold cap: ink a few tens of
// levels under light paper, whose threshold sweep otherwise ends where its
// modules only begin to fill.  The ends are the levels of the kLiftShare
// darkest and lightest pixels (so a speck sets neither).  Null for any
// other slice.
void *liftedSlice(const void *slice)
{
    ConstDibView v;
    if (!IMGCheckDIB(slice, v) || v.bitsPerPixel != 8 || v.width < 1 || v.height < 1)
        return nullptr;
    GreyHistogram h;
    const int64_t total = int64_t(v.width) * v.height;
    IMGHistogramPlane(v.data, size_t(v.stride), v.width, v.height, total, 255, h);
    // In a slice of 200 x 200 the tail is 200 pixels: lo climbs from 0, and hi falls from 255,
    // until more than 200 pixels have been passed.
    const int64_t tail = int64_t(double(total) * kLiftShare);
    int lo = 0, hi = 255;
    for (int64_t seen = 0; lo < 255 && (seen += h.entry[lo]) <= tail;)
        ++lo;
    for (int64_t seen = 0; hi > 0 && (seen += h.entry[hi]) <= tail;)
        --hi;
    // Equal ends would make the map below divide by zero.
    if (hi <= lo || (lo + hi) / 2 <= kThresholdCap)
        return nullptr;
    std::array<uint8_t, 256> map;
    // With lo = 180 and hi = 240 the middle is 210, above the cap; 180 maps to 0, 210 to 127 and
    // 240 to 255, and levels outside the ends are clamped.
    for (int i = 0; i < 256; ++i)
        map[size_t(i)] = uint8_t(std::clamp((i - lo) * 255 / (hi - lo), 0, 255));
    void *out = IMGCreateDIB(v.width, v.height, 8, v.xPelsPerMeter, v.yPelsPerMeter);
    if (!out)
        return nullptr;
    uint8_t *bits = static_cast<uint8_t *>(out) + IMGBitsOffset(8);
    const size_t stride = size_t(IMGRowStride(8, v.width));
    for (int32_t y = 0; y < v.height; ++y) {
        const uint8_t *in = v.data + size_t(y) * size_t(v.stride);
        uint8_t *row = bits + size_t(y) * stride;
        for (int32_t x = 0; x < v.width; ++x)
            row[x] = map[in[x]];
    }
    return out;
}

// The scale a locator slice is decoded at: 1 at 300 dpi, 2 at 200, 4 at 100.
int ownScale(const void *slice)
{
    const int ppm = slice ? static_cast<const BITMAPINFOHEADER *>(slice)->biXPelsPerMeter : 0;
    return ppm == 3937 ? 4 : ppm == 7874 ? 2 : 1;
}

// The longer side of a locator slice in millimetres.
double sliceMm(const void *slice)
{
    // A missing slice or resolution gives 0, which passes the size limit in decodeRegions. At 7874
    // pixels per metre 280 pixels are 35.6 mm, within the limit, and 284 are 36.1 mm, past it.
    const auto *h = static_cast<const BITMAPINFOHEADER *>(slice);
    if (!h || h->biXPelsPerMeter <= 0)
        return 0;
    return 1000.0 * std::max(std::abs(h->biWidth), std::abs(h->biHeight)) / h->biXPelsPerMeter;
}

void traceCorners(Tracer &t, const char *title, const char *prefix, const RgnPoint *p)
{
    t.write(title);
    const char names[4] = {'O', 'A', 'B', 'C'};
    for (int i = 0; i < 4; ++i)
        t.write(std::string("\t") + prefix + "." + names[i] + "x = " + toString(p[i].x) + " " + prefix + "." +
                names[i] + "y = " + toString(p[i].y) + "\n");
}

}  // namespace

// Decodes one region at scale f, first by the timing sweep, then by the alternative grids, and
// answers null when both fail. The corners are multiplied by f to match the enlarged image, and
// the scale values in the module state are set before the image and the readers are made. An
// exception other than DecodingFailedException from the first way leaves this method; the second
// way swallows them all.
std::unique_ptr<DecodeResult> QRCodeDecoder::decodeRegionAt(const Region &region, int f)
{
    ModuleState &s = state();
    const RgnPoint *r = region.rRect;
    const Corners corners{r[0].x * f, r[0].y * f, r[1].x * f, r[1].y * f,
                          r[2].x * f, r[2].y * f, r[3].x * f, r[3].y * f};
    s.regionScale = f;
    s.alignDistLimit = 6 * f;
    s.regionScaleF = float(f);
    const QRCodeBitmapImage regionImage(region.slice, f);
    const int L = regionImage.getThreshold(regionImage.getWidth(), regionImage.getHeight());
    const std::vector<int> levels = levelList(L, regionImage.getMaxLevel());
    std::unique_ptr<DecodeResult> result;
    try {
        result = decodeWithTiming(regionImage, corners, levels);
    } catch (const DecodingFailedException &) {
        // The failed reader is dropped before decodeAlternative makes its own.
        reader.reset();
        try {
            result = decodeAlternative(regionImage, corners, L);
        } catch (...) {
        }
    }
    reader.reset();
    return result;
}

// Takes over copy: the guard frees it on every way out, exceptions included. shift is the border
// that moved the slice's content, 0 for a copy of the same size.
std::unique_ptr<DecodeResult> QRCodeDecoder::decodeCopy(const Region &region, void *copy, int shift)
{
    struct DibGuard {
        void *dib;
        ~DibGuard() { IMGFreeDIB(dib); }
    } guard{copy};
    if (!copy)
        return nullptr;
    Region other = region;
    other.slice = copy;
    // Only rRect is moved, as it is what decodeRegionAt reads. rect stays as the locator gave it,
    // and callers pass the original region to accept.
    for (RgnPoint &p : other.rRect)
        p.x += shift, p.y += shift;
    state().pageBudget = true;
    return decodeRegionAt(other, ownScale(region.slice));
}

std::unique_ptr<DecodeResult> QRCodeDecoder::decodeBordered(const Region &region)
{
    const auto *h = static_cast<const BITMAPINFOHEADER *>(region.slice);
    if (!h)
        return nullptr;
    // Rounded up, so at least one pixel for a slice that has any: a longer side of 410 gives 20.5,
    // so 21.
    const int border = int(std::ceil(kBorderShare * std::max(std::abs(h->biWidth), std::abs(h->biHeight))));
    tracer().write("Region decoded again in a border of " + toString(border) + " pixels\n");
    return decodeCopy(region, borderedSlice(region.slice, border), border);
}

// Locates the regions of the page and fills results. Each region is tried at its own scale, then
// enlarged, then with stretched levels, each step only if the one before gave nothing and the
// budget allows. Regions whose grid left their slice get a last try in a border after the loop.
// Throws when no region gives a text.
void QRCodeDecoder::decodeRegions(const QRCodeBitmapImage &image)
{
    ModuleState &s = state();
    Tracer &t = s.tracer;
    RgnSet *set = nullptr;
    const int answer = s.frame->locFind(image.getDIB(), DVKBARCODELOCATE_SQUARES, &set);
    t.write("fnDvkBARCODELOCATE_Find " + toString(answer) + "\n");
    if (answer != 0 || !set) {
        s.frame->locFree(&set);
        throw DecodingFailedException("No found DvkBarcodeLocation regions");
    }
    struct SetGuard {
        DecoderFrame *f;
        RgnSet **set;
        // The set is needed until the second loop is done, since leftSlices holds indexes into it.
        // The guard frees it on each later exit, the throw at the end included.
        ~SetGuard() { f->locFree(set); }
    } guard{s.frame, &set};
    t.write("Found " + toString(set->count) + " DvkBarcodeLocation regions\n\n");
    // Corners of the regions that gave no symbol.
    std::vector<std::array<RgnPoint, 4>> failed;
    int finePasses = 0;
    // The budget counts per page, so its counters start anew here; the guard below clears
    // pageBudget so that the flag does not outlast the call.
    s.binarisations = 0;
    s.binarisedPixels = 0;
    s.pagePixels = std::max(1.0, double(image.getWidth()) * image.getHeight());
    struct BudgetGuard {
        ModuleState &s;
        ~BudgetGuard() { s.pageBudget = false; }
    } budget{s};
    std::vector<std::array<RgnPoint, 4>> fineFailed;
    // Regions whose sampling grid reached past their slice: decoded again in
    // a border once every region has had its turn.
    std::vector<int> leftSlices;
    auto accept = [&](std::unique_ptr<DecodeResult> result, const Region &region) {
        if (!result)
            return;
        memcpy(result->rect, region.rect, sizeof result->rect);
        // The same symbol located twice gives its text once.
        const bool repeated = std::any_of(results.begin(), results.end(), [&](const std::unique_ptr<DecodeResult> &o) {
            return o->text == result->text && overlaps(o->rect, result->rect);
        });
        if (!repeated) {
            results.push_back(std::move(result));
            t.write("Decoding succeeded and correct all errors\n");
        }
    };
    auto onSymbolRead = [&](const Region &region) {
        return std::any_of(results.begin(), results.end(),
                           [&](const std::unique_ptr<DecodeResult> &o) { return centreInside(o->rect, region.rect); });
    };
    for (int i = 0; i < set->count && i < DVKBARCODELOCATE_MAX_REGIONS; ++i) {
        const Region &region = set->regions[i];
        if (t.enabled) {
            t.write("************************************************\n\nTrace region " + toString(i) + "\n");
            traceCorners(t, "DvkBarcodeLocation RECT region found\n", "rect", region.rect);
            traceCorners(t, "DvkBarcodeLocation eRECT region found\n", "eRect", region.eRect);
            traceCorners(t, "DvkBarcodeLocation rRECT region found\n", "rRect", region.rRect);
            t.write("\n\n");
        }
        // The locator gives one symbol once per group of squares found on it:
        // a region on a symbol already read would only give its text again.
        if (onSymbolRead(region)) {
            t.write("Region lies on a symbol already read\n");
            t.nextImage();
            continue;
        }
        // Counts the failed places that contain this region's centre, so a region is skipped once
        // four before it failed there.
        if (std::count_if(failed.begin(), failed.end(), [&](const std::array<RgnPoint, 4> &f) {
                return centreInside(f.data(), region.rect);
            }) >= kMaxTriesOfAPlace) {
            t.write("Region lies where others gave no symbol\n");
            t.nextImage();
            continue;
        }
        if (!s.budgetLeft()) {
            t.write("Binarisations of the page used up\n");
            t.nextImage();
            continue;
        }
        const size_t readBefore = results.size();
        // A range error belongs to this region only: the regions before it
        // keep their texts and the ones after it are still tried.
        try {
            const int f = ownScale(region.slice);
            // The page's first region gets every threshold and grid step at
            // its own scale; every other decode stops at the page's budget.
            s.pageBudget = i > 0;
            // Cleared before the decode and read straight after it, because the enlarged and
            // stretched decodes below can set it again.
            s.gridLeftImage = false;
            std::unique_ptr<DecodeResult> result = decodeRegionAt(region, f);
            const bool leftSlice = s.gridLeftImage;
            // A place already decoded enlarged in vain is not again: the
            // locator names one place once per group of squares on it.
            const bool fineTried =
                std::any_of(fineFailed.begin(), fineFailed.end(),
                            [&](const std::array<RgnPoint, 4> &q) { return centreInside(q.data(), region.rect); });
            // The cheap conditions guard a costly step: at 200 dpi the own scale is 2, so this
            // decode runs at 4, on four times the pixels.
            if (!result && kFineScale > 1 && finePasses < kMaxFinePasses && !fineTried && s.budgetLeft() &&
                sliceMm(region.slice) <= kMaxFineRegionMm) {
                ++finePasses;
                t.write("Region decoded again at scale " + toString(kFineScale * f) + "\n");
                s.pageBudget = true;
                result = decodeRegionAt(region, kFineScale * f);
                if (!result)
                    fineFailed.push_back({region.rect[0], region.rect[1], region.rect[2], region.rect[3]});
            }
            if (!result && s.budgetLeft()) {
                if (void *lifted = liftedSlice(region.slice)) {
                    t.write("Region decoded again with its levels stretched\n");
                    result = decodeCopy(region, lifted, 0);
                }
            }
            if (!result && leftSlice)
                leftSlices.push_back(i);
            accept(std::move(result), region);
        } catch (const std::logic_error &e) {
            // Only these two families belong to the region. Anything else, such as a failed
            // allocation, leaves the loop and reaches answerOf as a system error.
            t.print("%s\n", e.what());
        } catch (const std::runtime_error &e) {
            t.print("%s\n", e.what());
        }
        // Judged by the size of results, so a region whose text accept dropped as repeated is
        // entered here too.
        if (results.size() == readBefore)
            failed.push_back({region.rect[0], region.rect[1], region.rect[2], region.rect[3]});
        reader.reset();
        t.nextImage();
    }
    for (const int i : leftSlices) {
        const Region &region = set->regions[i];
        // The budget does not grow again within a page, so the remaining regions are given up as
        // well.
        if (!s.budgetLeft())
            break;
        // Asked again, because a region later in the first loop may have read the symbol in the
        // meantime.
        if (onSymbolRead(region))
            continue;
        try {
            accept(decodeBordered(region), region);
        } catch (const std::logic_error &e) {
            t.print("%s\n", e.what());
        } catch (const std::runtime_error &e) {
            t.print("%s\n", e.what());
        }
        reader.reset();
    }
    // decodeBody relies on this throw: past it, results has at least one element.
    if (results.empty())
        throw DecodingFailedException("Failed to decode -- No codeline found");
}

int answerOf(std::exception_ptr failure, std::string &trace)
{
    auto line = [](const char *what) {
        // snprintf cuts a long message to kTraceLineMax characters, which can take the closing
        // words with it.
        char text[kTraceLineMax + 1];
        snprintf(text, sizeof text, "%s\n\nQRCODE_NOT_DECODABLE\n\n", what);
        return std::string(text);
    };
    try {
        // Rethrown so that the handlers can sort it by type. Logic and runtime errors, which the
        // decoding itself throws, mean no symbol (-7). Thrown strings and everything else,
        // std::bad_alloc among them, mean a system error (-3).
        std::rethrow_exception(failure);
    } catch (const std::string &e) {
        trace = e + "\n\nQRCODE_SYSTEM_ERROR\n\n";
        return -3;
    } catch (const char *e) {
        trace = std::string(e ? e : "") + "\n\nQRCODE_SYSTEM_ERROR\n\n";
        return -3;
    } catch (const std::logic_error &e) {
        trace = line(e.what());
        return -7;
    } catch (const std::runtime_error &e) {
        trace = line(e.what());
        return -7;
    } catch (...) {
        trace = "\n\nQRCODE_SYSTEM_ERROR\n\n";
        return -3;
    }
}

}  // namespace QRCode
