// Reads of arbitrary DIB headers, windows and options: every input gives a
// text or an error answer, never a crash.  The pixel buffer is as large as
// the header says (the read trusts its caller's DIB to hold its own rows);
// everything else comes from the input.  The fonts are those of the build
// (DVK_FUZZ_LIBRARY names the library beside them), else none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DvkModule.h"
#include "DvkPrepare.h"
#include "DvkRead.h"

namespace {

dvk::Module &FuzzModule() {
    static dvk::Module *m = [] {
        auto *mod = new dvk::Module;
        const char *lib = std::getenv("DVK_FUZZ_LIBRARY");
        mod->Attach(lib ? lib : "");
        return mod;
    }();
    return *m;
}

class Input {
public:
    Input(const uint8_t *d, size_t n) : d_(d), n_(n) {}
    template <typename T>
    T Take() {
        T v{};
        const size_t k = std::min(sizeof v, n_);
        std::memcpy(&v, d_, k);
        d_ += k, n_ -= k;
        return v;
    }
    const uint8_t *Rest(size_t &n) const {
        n = n_;
        return d_;
    }

private:
    const uint8_t *d_;
    size_t n_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16)) return 0;
    Input in(data, size);
    BITMAPINFOHEADER h = in.Take<BITMAPINFOHEADER>();
    const int32_t window[4] = {in.Take<int16_t>(), in.Take<int16_t>(), in.Take<int16_t>(), in.Take<int16_t>()};
    const int32_t origin = in.Take<int8_t>();
    const int32_t maxTextLen = in.Take<int8_t>();
    ReadTextOptions o = in.Take<ReadTextOptions>();
    const uint8_t pick = in.Take<uint8_t>();
    const bool direct = pick & 1;
    // Mostly the depths and resolutions a read takes, sometimes what the
    // header says.
    static const WORD kBits[] = {1, 4, 8, 24, 32, 1, 8};
    static const LONG kPels[] = {3937, 7874, 11811, 7874};
    if ((pick >> 1) % 8 != 7) h.biBitCount = kBits[(pick >> 1) % 8 % 7];
    if ((pick >> 4) % 5 != 4) h.biXPelsPerMeter = h.biYPelsPerMeter = kPels[(pick >> 4) % 5 % 4];
    // Keep the image small enough to run many inputs a second.
    h.biWidth = std::abs(h.biWidth % 600) + 1;
    h.biHeight = std::abs(h.biHeight % 300) + 1;
    h.biSize = 40;
    // Mostly windows, origins and options a read takes past its checks.
    int32_t win[4] = {window[0], window[1], window[2], window[3]};
    int32_t org = origin, len = maxTextLen;
    if (pick & 0x80) {
        win[0] = std::abs(window[0]) % h.biWidth, win[1] = std::abs(window[1]) % h.biHeight;
        win[2] = std::abs(window[2]) % 700 + 1, win[3] = std::abs(window[3]) % 400 + 1;
        org = std::abs(origin) % 4;
        len = std::abs(maxTextLen) % 120 + 2;
        static const char kFonts[] = "ABCEFHMD";
        static const char kSpaces[] = "CsS";
        o.font = kFonts[uint8_t(o.font) % 8];
        o.readType = o.readType & 1 ? 'X' : 'N';
        o.space = kSpaces[uint8_t(o.space) % 3];
        o.minRecoPerc = std::abs(o.minRecoPerc % 101);
        o.marginLT %= 64, o.marginRT %= 64, o.marginUP %= 64, o.marginDN %= 64;
    }
    const int32_t bits = h.biBitCount;
    const int32_t entries = dvk::dib_palette_entries(bits);
    const size_t row = size_t(dvk::dib_row_size(h.biWidth, std::max(0, std::min(bits, 32) - 1)));
    std::vector<uint8_t> dib(40 + size_t(std::max(entries, 0)) * 4 + row * size_t(h.biHeight) + 64, 0);
    std::memcpy(dib.data(), &h, sizeof h);
    size_t n = 0;
    const uint8_t *rest = in.Rest(n);
    for (size_t k = 40; k < dib.size() && n > 0; ++k) dib[k] = rest[(k - 40) % n];
    std::vector<char> text(size_t(std::max(len, 0)) + 1);
    std::vector<TextInfo> boxes(size_t(std::max(len, 0)) + 1);
    if (direct)
        dvk::ReadTextDirect(FuzzModule(), dib.data() + 40, h.biBitCount, h.biWidth, h.biHeight, org, &o, len,
                            text.data(), boxes.data());
    else
        dvk::ReadText(FuzzModule(), dib.data(), win[0], win[1], win[2], win[3], org, &o, len, text.data(),
                      boxes.data());
    return 0;
}
