// Font files come from a folder on disk: any bytes must give a font or a
// refusal, never a crash.  The body parser is fuzzed on its own as well,
// since the digest check stops almost every input before it.
#include <cstddef>
#include <cstdint>

#include "DvkFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    dvk::ParseFontFile(data, size);
    dvk::ParseFontBody(data, size);
    return 0;
}
