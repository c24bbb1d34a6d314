// The decoder as the kit uses it: loaded by name through the platform's
// LoadLibraryA, its entries looked up with GetProcAddress, MICR_Decode
// called with the arguments the QX31 and QX170 drivers pass.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "InkSigEval.h"
#include "InkSigRead.h"
#include "MicrSynth.h"
#include "QxWin.h"

using qxmicr::MicrFont;

namespace {

using DecodeFn = int32_t (*)(int32_t, int32_t, int32_t, const uint8_t *, const uint8_t *, const void *, char *,
                             int16_t *);
using DumpFn = int32_t (*)(const char *);

struct Library {
    HMODULE module = nullptr;
    DecodeFn decode = nullptr;
    DumpFn dump = nullptr;
};

const Library &Lib() {
    static Library lib = [] {
        Library l;
        const char *bin = std::getenv("QX_BIN_DIR");
        std::string path = std::string(bin ? bin : ".") + "/InkSigReadlib.dll";
        l.module = LoadLibraryA(path.c_str());
        if (l.module) {
            l.decode = reinterpret_cast<DecodeFn>(GetProcAddress(l.module, "MICR_Decode"));
            l.dump = reinterpret_cast<DumpFn>(GetProcAddress(l.module, "MICR_GenerateDump"));
        }
        return l;
    }();
    return lib;
}

// The E13B and CMC7 buffers as the QX31 driver hands them over: the signal
// words of the stream split per head, zero samples dropped, the rest of
// the buffer (stream length / 256 bytes) zero-filled.
struct Qx31Signals {
    std::vector<uint8_t> e13b, cmc7;
};

std::vector<uint8_t> Compacted(const std::vector<uint16_t> &words) {
    std::vector<uint8_t> out(words.size() * 2, 0);
    size_t n = 0;
    for (uint16_t w : words)
        for (uint8_t b : {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)})
            if (b) out[n++] = b;
    return out;
}

Qx31Signals Qx31(MicrFont font, const std::string &text, const qxmicr::SignalOptions &o = {}) {
    qxmicr::StreamPlacement p;
    p.codelineStartInch = 0.4;
    p.blockCount = static_cast<uint32_t>((qxmicr::CodelineWidthInch(text) + 0.8) * p.blocksPerInch);
    qxmicr::StreamSignals s = qxmicr::SynthesiseStreamSignals(font, text, p, o);
    return {Compacted(s.e13bWords), Compacted(s.cmc7Words)};
}

struct Result {
    int32_t reply;
    std::string text;
    int16_t length;
};

Result Decode(int32_t unit, int32_t blanks, int32_t kind, const uint8_t *e13b, const uint8_t *cmc7,
              const void *dib = nullptr, int16_t size = 256) {
    std::vector<char> out(static_cast<size_t>(std::max<int16_t>(size, 1)) + 8, 'x');
    int16_t length = size;
    int32_t reply = Lib().decode(unit, blanks, kind, e13b, cmc7, dib, out.data(), &length);
    return {reply, std::string(out.data()), length};
}

// Every character of the font at least once, in a seeded random order,
// with blank runs between fields.
std::string AllCharacters(MicrFont font, std::mt19937 &rng) {
    std::string chars(qxmicr::ValidCharacters(font));
    std::shuffle(chars.begin(), chars.end(), rng);
    std::string text = inksigeval::RandomCodeline(font, rng, 12) + chars + inksigeval::RandomCodeline(font, rng, 10);
    return text;
}

std::string WithBlanks(const std::string &text, int mode) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') {
            out += text[i];
            continue;
        }
        if (mode == MICR_BLANKS_ALL) out += ' ';
        if (mode == MICR_BLANKS_ONE && text[i - 1] != ' ') out += ' ';
    }
    return out;
}

class InkSigRead : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Lib().module, nullptr) << "libInkSigReadlib.so not loaded through LoadLibraryA";
        ASSERT_NE(Lib().decode, nullptr);
        ASSERT_NE(Lib().dump, nullptr);
    }
};

}  // namespace

TEST_F(InkSigRead, CleanCodelinesOfEveryCharacterDecodeExactly) {
    struct Case {
        MicrFont font;
        int32_t kind;
    };
    for (Case c : {Case{MicrFont::E13B, MICR_KIND_E13B}, Case{MicrFont::CMC7, MICR_KIND_CMC7}}) {
        std::mt19937 rng(c.font == MicrFont::E13B ? 2024 : 31);
        for (int i = 0; i < 6; ++i) {
            std::string text = AllCharacters(c.font, rng);
            SCOPED_TRACE(text);
            Qx31Signals s = Qx31(c.font, text);
            const uint8_t *e13b = c.kind == MICR_KIND_E13B ? s.e13b.data() : nullptr;
            const uint8_t *cmc7 = c.kind == MICR_KIND_CMC7 ? s.cmc7.data() : nullptr;
            for (int blanks : {MICR_BLANKS_NONE, MICR_BLANKS_ONE, MICR_BLANKS_ALL}) {
                Result r = Decode(MICR_UNIT_QX31, blanks, c.kind, e13b, cmc7);
                std::string want = WithBlanks(text, blanks);
                EXPECT_EQ(r.reply, MICR_OK);
                EXPECT_EQ(r.text, want);
                EXPECT_EQ(r.length, static_cast<int16_t>(want.size()));
            }
        }
    }
}

TEST_F(InkSigRead, BothSignalsPickTheFontThatWasPrinted) {
    std::mt19937 rng(5);
    for (MicrFont font : {MicrFont::E13B, MicrFont::CMC7}) {
        std::string text = AllCharacters(font, rng);
        SCOPED_TRACE(text);
        Qx31Signals s = Qx31(font, text);
        // The QX31 document loop: kind 3 with both heads' signals and the
        // front image; the combined kinds fall back to the signal alone
        // while no recogniser sits beside the library.
        Result both = Decode(MICR_UNIT_QX31, MICR_BLANKS_ALL, MICR_KIND_BOTH, s.e13b.data(), s.cmc7.data());
        EXPECT_EQ(both.reply, MICR_OK);
        EXPECT_EQ(both.text, text);
        int32_t combined = font == MicrFont::E13B ? MICR_KIND_E13B_OCR : MICR_KIND_CMC7_OCR;
        Result ocr = Decode(MICR_UNIT_QX31, MICR_BLANKS_ALL, combined, s.e13b.data(), s.cmc7.data());
        EXPECT_EQ(ocr.reply, MICR_OK);
        EXPECT_EQ(ocr.text, text);
    }
}

TEST_F(InkSigRead, DegradedSignalsDecodeOrRejectButNeverSubstitute) {
    inksigeval::Score total;
    for (MicrFont font : {MicrFont::E13B, MicrFont::CMC7}) {
        std::mt19937 rng(font == MicrFont::E13B ? 77 : 78);
        for (int i = 0; i < 25; ++i) {
            std::string text = inksigeval::RandomCodeline(font, rng, 30 + rng() % 20);
            qxmicr::SignalOptions o = inksigeval::RandomDegradation(rng);
            Qx31Signals s = Qx31(font, text, o);
            int32_t kind = font == MicrFont::E13B ? MICR_KIND_E13B : MICR_KIND_CMC7;
            Result r = Decode(MICR_UNIT_QX31, MICR_BLANKS_ALL, kind, s.e13b.data(), s.cmc7.data());
            ASSERT_EQ(r.reply, MICR_OK) << text;
            inksigeval::Score sc = inksigeval::Compare(text, r.text);
            EXPECT_EQ(sc.substituted, 0) << text << "\n" << r.text;
            total.chars += sc.chars, total.read += sc.read, total.rejected += sc.rejected;
            total.misplaced += sc.misplaced;
        }
    }
    // Most characters still read; the rest rejected rather than lost.
    EXPECT_GT(total.read, total.chars * 8 / 10);
    EXPECT_LT(total.misplaced, total.chars / 50);
}

TEST_F(InkSigRead, ArgumentErrorsAndReplies) {
    Qx31Signals s = Qx31(MicrFont::E13B, ":123456789:");
    char out[16];
    int16_t len = sizeof out;
    EXPECT_EQ(Lib().decode(1, 1, MICR_KIND_E13B, s.e13b.data(), nullptr, nullptr, nullptr, &len), MICR_ERR_ARGUMENT);
    EXPECT_EQ(Lib().decode(1, 1, MICR_KIND_E13B, s.e13b.data(), nullptr, nullptr, out, nullptr), MICR_ERR_ARGUMENT);
    for (int16_t bad : {int16_t{0}, int16_t{-3}}) {
        len = bad;
        EXPECT_EQ(Lib().decode(1, 1, MICR_KIND_E13B, s.e13b.data(), nullptr, nullptr, out, &len), MICR_ERR_ARGUMENT);
    }
    for (int32_t kind : {0, 6, -1}) {
        Result r = Decode(1, 1, kind, s.e13b.data(), s.cmc7.data());
        EXPECT_EQ(r.reply, MICR_ERR_ARGUMENT);
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.length, 0);
    }
    // The signal that the kind needs is missing.
    EXPECT_EQ(Decode(1, 1, MICR_KIND_E13B, nullptr, s.cmc7.data()).reply, MICR_ERR_NO_SIGNAL);
    EXPECT_EQ(Decode(1, 1, MICR_KIND_CMC7_OCR, s.e13b.data(), nullptr).reply, MICR_ERR_NO_SIGNAL);
    EXPECT_EQ(Decode(1, 1, MICR_KIND_BOTH, nullptr, nullptr).reply, MICR_ERR_NO_SIGNAL);
    // A signal with nothing on it: empty, or quiet all along.
    std::vector<uint8_t> empty(64, 0), quiet(4000, qxmicr::kQuietLevel);
    quiet.push_back(0);
    EXPECT_EQ(Decode(1, 1, MICR_KIND_E13B, empty.data(), nullptr).reply, MICR_ERR_NO_CODELINE);
    Result q = Decode(1, 1, MICR_KIND_BOTH, quiet.data(), quiet.data());
    EXPECT_EQ(q.reply, MICR_ERR_NO_CODELINE);
    EXPECT_EQ(q.text, "");
    // Cut to the caller's buffer: length - 1 characters and the NUL.
    Result cut = Decode(1, 1, MICR_KIND_E13B, s.e13b.data(), nullptr, nullptr, 5);
    EXPECT_EQ(cut.reply, MICR_WARN_TRUNCATED);
    EXPECT_EQ(cut.text, ":123");
    EXPECT_EQ(cut.length, 4);
}

TEST_F(InkSigRead, LengthMayBeA32BitVariable) {
    // The QX120 driver hands the address of a 32-bit 256: only the low
    // half is read and written, so the value stays right.
    Qx31Signals s = Qx31(MicrFont::CMC7, "A1234B 567C");
    int32_t length = 256;
    char out[256];
    int32_t reply = Lib().decode(2, 1, MICR_KIND_CMC7, nullptr, s.cmc7.data(), nullptr, out,
                                 reinterpret_cast<int16_t *>(&length));
    EXPECT_EQ(reply, MICR_OK);
    EXPECT_STREQ(out, "A1234B 567C");
    EXPECT_EQ(length, 11);
}

TEST_F(InkSigRead, Qx170E13BBufferWithItsHeader) {
    // The QX170 E13B buffer: a header of n bytes ended by a carriage
    // return, a 16-bit count, the samples from byte 6n + 3.
    std::string text = "<0123456789< 12:45;-";
    std::vector<uint8_t> samples = qxmicr::SynthesiseSamples(MicrFont::E13B, text, {});
    std::vector<uint8_t> buffer(65536, 0);
    const char header[] = "E13B";
    size_t n = sizeof header - 1;
    std::memcpy(buffer.data(), header, n);
    buffer[n] = 0x0D;
    buffer[n + 1] = static_cast<uint8_t>(samples.size() & 0xFF);
    buffer[n + 2] = static_cast<uint8_t>(samples.size() >> 8);
    std::memcpy(buffer.data() + 6 * n + 3, samples.data(), samples.size());
    Result r = Decode(MICR_UNIT_QX170, 1, MICR_KIND_E13B_OCR, buffer.data(), nullptr);
    EXPECT_EQ(r.reply, MICR_OK);
    EXPECT_EQ(r.text, text);
    // No carriage return in the first block: no signal at all.
    std::vector<uint8_t> noHeader(65536, 'A');
    EXPECT_EQ(Decode(MICR_UNIT_QX170, 1, MICR_KIND_E13B, noHeader.data(), nullptr).reply, MICR_ERR_NO_CODELINE);
}

TEST_F(InkSigRead, DumpWritesTheLastE13BSignal) {
    EXPECT_EQ(Lib().dump(nullptr), -1);
    EXPECT_EQ(Lib().dump(""), -1);
    Qx31Signals s = Qx31(MicrFont::E13B, "1234");
    ASSERT_EQ(Decode(1, 1, MICR_KIND_E13B, s.e13b.data(), nullptr).reply, MICR_OK);
    std::string path = ::testing::TempDir() + "SgnE13B_QX31_0001.dvk";
    ASSERT_EQ(Lib().dump(path.c_str()), 0);
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t n = std::find(s.e13b.begin(), s.e13b.end(), 0) - s.e13b.begin();
    EXPECT_EQ(written, std::vector<uint8_t>(s.e13b.begin(), s.e13b.begin() + static_cast<ptrdiff_t>(n)));
    std::remove(path.c_str());
    EXPECT_EQ(Lib().dump("/nonexistent-folder/x.dvk"), -3);
}

TEST_F(InkSigRead, DecodesFromSeveralThreadsAtOnce) {
    std::string e = ":021000021: 123456789< 0100;", c = "A12345B6789C0E";
    Qx31Signals se = Qx31(MicrFont::E13B, e), sc = Qx31(MicrFont::CMC7, c);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                Result r = t % 2 ? Decode(1, 2, MICR_KIND_CMC7, nullptr, sc.cmc7.data())
                                 : Decode(1, 2, MICR_KIND_E13B, se.e13b.data(), nullptr);
                if (r.text != (t % 2 ? c : e)) ++wrong;
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- kinds 4 and 5 with a recogniser beside the decoder ---------------------
namespace {

struct OcrLibrary {
    DecodeFn decode = nullptr;
    void (*last)(char *, int32_t *, int32_t *) = nullptr;
};

const OcrLibrary &OcrLib() {
    static OcrLibrary lib = [] {
        OcrLibrary l;
        HMODULE m = LoadLibraryA(INKSIG_OCR_DIR "/InkSigReadlib.dll");
        HMODULE fake = LoadLibraryA(INKSIG_OCR_DIR "/DvkDecod.dll");
        if (m) l.decode = reinterpret_cast<DecodeFn>(GetProcAddress(m, "MICR_Decode"));
        if (fake) l.last = reinterpret_cast<void (*)(char *, int32_t *, int32_t *)>(GetProcAddress(fake, "FakeOcrLast"));
        return l;
    }();
    return lib;
}

// The signal with one character's waveform turned over: still ink, but no
// glyph's shape, so it is rejected.
std::vector<uint8_t> WithSpoiledCharacter(std::vector<uint8_t> s, size_t k) {
    size_t from = static_cast<size_t>((0.4 + 0.125 * static_cast<double>(k)) * qxmicr::kSamplesPerInch);
    for (size_t i = from; i < from + 125; ++i) s[i] = static_cast<uint8_t>(std::clamp(256 - s[i], 1, 255));
    return s;
}

}  // namespace

TEST_F(InkSigRead, CombinedKindsFillRejectsFromTheRecogniser) {
    ASSERT_NE(OcrLib().decode, nullptr);
    ASSERT_NE(OcrLib().last, nullptr);
    const std::string text = ":021000021: 12345<";
    std::vector<uint8_t> e13b = WithSpoiledCharacter(Qx31(MicrFont::E13B, text).e13b, 3);
    BITMAPINFOHEADER dib{};
    dib.biSize = sizeof dib, dib.biWidth = 1400, dib.biHeight = 600, dib.biPlanes = 1, dib.biBitCount = 8;
    dib.biXPelsPerMeter = dib.biYPelsPerMeter = 7874;  // 200 dpi
    auto decode = [&](const void *image) {
        char out[256];
        int16_t length = sizeof out;
        int32_t reply = OcrLib().decode(MICR_UNIT_QX31, 1, MICR_KIND_E13B_OCR, e13b.data(), nullptr, image, out, &length);
        EXPECT_EQ(reply, MICR_OK);
        return std::string(out);
    };
    const std::string rejected = ":02!000021: 12345<";
    ::unsetenv("INKSIG_FAKE_OCR");
    EXPECT_EQ(decode(&dib), rejected);  // the recogniser read nothing
    EXPECT_EQ(decode(nullptr), rejected);
    // The recogniser's text (font letter first) fills the reject.
    ::setenv("INKSIG_FAKE_OCR", "E:021000021: 12345<", 1);
    EXPECT_EQ(decode(&dib), text);
    char font = 0;
    int32_t columns = 0, rows = 0;
    OcrLib().last(&font, &columns, &rows);
    EXPECT_EQ(font, 'E');
    EXPECT_EQ(columns, 1400);
    EXPECT_EQ(rows, 125);  // the bottom 0.625 inch at 200 dpi
    // Where the two readings disagree, neither is believed.
    ::setenv("INKSIG_FAKE_OCR", "E:021000021: 12845<", 1);
    EXPECT_EQ(decode(&dib), ":021000021: 12!45<");
    // A reading that lost one character is lined up around it.
    ::setenv("INKSIG_FAKE_OCR", "E:021000021: 1234<", 1);
    EXPECT_EQ(decode(&dib), text);
    // Two characters lost, or one lost and another read differently: the
    // readings are too far apart to fill anything.
    for (const char *far : {"E:021000021: 124<", "E:021000021: 1284<", "E9999999999 99999"}) {
        ::setenv("INKSIG_FAKE_OCR", far, 1);
        EXPECT_EQ(decode(&dib), rejected) << far;
    }
    ::unsetenv("INKSIG_FAKE_OCR");
    // A clean signal never asks the recogniser.
    OcrLib().last(&font, &columns, &rows);
    Qx31Signals clean = Qx31(MicrFont::E13B, text);
    char out[256];
    int16_t length = sizeof out;
    dib.biWidth = 999;
    EXPECT_EQ(OcrLib().decode(1, 1, MICR_KIND_E13B_OCR, clean.e13b.data(), nullptr, &dib, out, &length), MICR_OK);
    EXPECT_STREQ(out, text.c_str());
    int32_t columnsAfter = 0;
    OcrLib().last(&font, &columnsAfter, &rows);
    EXPECT_EQ(columnsAfter, 1400);
}

// A signal of which no character could be read gives only a count of
// places, which may be wrong: the recogniser's reading stands, its blanks
// with it, and a character the font does not have stays a reject.
TEST_F(InkSigRead, CombinedKindsTakeTheRecogniserWhereTheSignalReadNothing) {
    ASSERT_NE(OcrLib().decode, nullptr);
    const std::string text = "12345 6789";
    std::vector<uint8_t> e13b = Qx31(MicrFont::E13B, text).e13b;
    for (size_t k = 0; k < text.size(); ++k)
        if (text[k] != ' ') e13b = WithSpoiledCharacter(e13b, k);
    BITMAPINFOHEADER dib{};
    dib.biSize = sizeof dib, dib.biWidth = 1400, dib.biHeight = 600, dib.biPlanes = 1, dib.biBitCount = 8;
    dib.biXPelsPerMeter = dib.biYPelsPerMeter = 7874;
    auto decode = [&] {
        char out[256];
        int16_t length = sizeof out;
        EXPECT_EQ(OcrLib().decode(MICR_UNIT_QX31, 2, MICR_KIND_E13B_OCR, e13b.data(), nullptr, &dib, out, &length),
                  MICR_OK);
        return std::string(out);
    };
    ::unsetenv("INKSIG_FAKE_OCR");
    const std::string alone = decode();
    ASSERT_EQ(alone.find_first_not_of("! "), std::string::npos) << alone;
    struct Case {
        const char *optical, *want;
    } cases[] = {
        {"E12345  6789", "12345  6789"},
        {"E1234 56789 0", "1234 56789 0"},  // another count of places
        {"E12345 67A9", "12345 67!9"},       // 'A' is no E13B character
        {"E", nullptr},                      // nothing read: the signal's rejects stay
    };
    for (const Case &c : cases) {
        ::setenv("INKSIG_FAKE_OCR", c.optical, 1);
        EXPECT_EQ(decode(), c.want ? std::string(c.want) : alone) << c.optical;
    }
    ::unsetenv("INKSIG_FAKE_OCR");
}

TEST_F(InkSigRead, GarbageSignalsAnswerCleanly) {
    std::mt19937 rng(404);
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> buf(65536 + 1, 0);
        size_t n = 1 + rng() % 6000;
        for (size_t k = 0; k < n; ++k) buf[k] = static_cast<uint8_t>(1 + rng() % 255);
        if (i % 4 == 0) buf[rng() % 500] = 0x0D;  // a header of sorts for the QX170
        for (int32_t unit : {MICR_UNIT_QX31, MICR_UNIT_QX170}) {
            int32_t kind = 1 + i % 5;
            Result r = Decode(unit, i % 3, kind, buf.data(), buf.data());
            EXPECT_TRUE(r.reply == MICR_OK || r.reply == MICR_ERR_NO_CODELINE) << r.reply;
            EXPECT_EQ(static_cast<size_t>(r.length), r.text.size());
            EXPECT_LT(r.text.size(), 256u);
        }
    }
}
