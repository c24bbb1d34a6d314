// Font files come from a folder on disk: any bytes must give a font or a
// refusal, never a crash.  The whole file is parsed before its digest is
// known, so mutated files reach every field; the body parser is fuzzed on
// its own as well.  Seeds (fuzz/corpus): a real font cut to one template
// per class, as a file and as its plain body (MakeFontSeeds).
#include <cstddef>
#include <cstdint>

#include "DvkFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    dvk::ParseFontFile(data, size);
    dvk::ParseFontBody(data, size);
    return 0;
}
