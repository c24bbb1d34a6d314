// .bmp files come from outside: any bytes must give a DIB the layer can
// walk over, or none.
#include "imagelayer/DvkImageLayer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr size_t kMaxInput = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static char path[] = "/tmp/imgreadbmp-fuzz-XXXXXX";
    static int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    void *dib = IMGReadBMP(path);
    if (dib) {
        // Every pixel of what came back must be inside the block.
        void *grey = IMGConvertToGrey8(dib);
        WorkImage *work = IMGWorkImageFromDIB(dib);
        IMGFreeWorkImage(work);
        IMGFreeDIB(grey);
        IMGFreeDIB(dib);
    }
    return 0;
}
