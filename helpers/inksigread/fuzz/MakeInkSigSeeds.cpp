// Writes InkSigReadFuzzer's seeds into the folder named: synthesised head
// signals of a codeline behind the target's two argument bytes (unit and
// kind, blanks), for each unit's buffer form.
#include <cstdio>
#include <string>
#include <vector>

#include "MicrSynth.h"

namespace {

// The fuzzer's first byte: the unit's index in its table, the kind above it.
uint8_t Pick(int unitIndex, int kind) { return uint8_t(unitIndex | ((kind - 1) << 2)); }

bool Write(const std::string &path, uint8_t pick, uint8_t blanks, const std::vector<uint8_t> &signal) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const uint8_t head[2] = {pick, blanks};
    bool ok = std::fwrite(head, 1, 2, f) == 2 && std::fwrite(signal.data(), 1, signal.size(), f) == signal.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeInkSigSeeds FOLDER\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const std::string e13b = "<0123456789< 12:45;-", cmc7 = "1234567890 ABC";
    qxmicr::SignalOptions noisy;
    noisy.seed = 7;
    noisy.noise = 0.05;
    noisy.speedDrift = 0.05;
    const std::vector<uint8_t> e = qxmicr::SynthesiseSamples(qxmicr::MicrFont::E13B, e13b, {});
    const std::vector<uint8_t> en = qxmicr::SynthesiseSamples(qxmicr::MicrFont::E13B, e13b, noisy);
    const std::vector<uint8_t> c = qxmicr::SynthesiseSamples(qxmicr::MicrFont::CMC7, cmc7, {});
    // The QX170's E13B buffer: a header ended by a carriage return, a 16-bit
    // count, the samples from byte 6n + 3.
    std::vector<uint8_t> qx170(6 * 4 + 3, 0);
    const char header[] = "E13B";
    for (size_t i = 0; i < 4; ++i)
        qx170[i] = uint8_t(header[i]);
    qx170[4] = 0x0D;
    qx170[5] = uint8_t(e.size() & 0xFF);
    qx170[6] = uint8_t(e.size() >> 8);
    qx170.insert(qx170.end(), e.begin(), e.end());
    bool ok = Write(dir + "qx31_e13b", Pick(0, 1), 1, e) && Write(dir + "qx31_e13b_noisy", Pick(0, 4), 2, en) &&
              Write(dir + "qx31_cmc7", Pick(0, 2), 0, c) && Write(dir + "qx120_both", Pick(1, 3), 1, e) &&
              Write(dir + "qx170_e13b", Pick(2, 1), 1, qx170) && Write(dir + "qx6xx_cmc7", Pick(3, 5), 0, c);
    return ok ? 0 : 1;
}
