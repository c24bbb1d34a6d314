// Codewords come from damaged symbols: any word, any length, any check
// count must give a correction or -1, never a read or write outside it.
#include "DvkRS.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
struct Fields {
    RsEnv *env[3] = {};
    Fields()
    {
        DVKRS_CreateEnviroment(2, 256, 285, 0, &env[0]);
        DVKRS_CreateEnviroment(2, 256, 301, 1, &env[1]);
        DVKRS_CreateEnviroment(3, 929, 0, 1, &env[2]);
    }
};
constexpr size_t kMaxInput = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fields fields;
    if (size < 4 || size > kMaxInput)
        return 0;
    RsEnv *env = fields.env[data[0] % 3];
    const int nCheck = int(int8_t(data[1]));
    std::vector<int> word;
    for (size_t i = 2; i + 1 < size; i += 2)
        word.push_back(int(int16_t(data[i] | data[i + 1] << 8)));
    int corrected = 0;
    std::vector<int> copy = word;
    const int rc = DVKRS_CorrectErrors(env, word.data(), int(word.size()), nCheck, nullptr, &corrected);
    if (rc != 0 && word != copy)
        __builtin_trap();  // a failed correction leaves the word as it came
    return 0;
}
