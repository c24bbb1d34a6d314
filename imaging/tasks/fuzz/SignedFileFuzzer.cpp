// Files a host hands to the signature check, and existing TIFF files that
// a save extends: neither may crash or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Signature.h"
#include "QxTiffLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    std::vector<TiffPageData> pages;
    if (TiffReadPages(data, size, pages, TiffReadRules::Strict)) {
        const TiffBytes again = TiffLayOut(pages, TiffOrder::DirectoryFirst);
        std::vector<TiffPageData> back;
        if (!again.empty() &&
            (!TiffReadPages(again.data(), again.size(), back, TiffReadRules::Strict) || back.size() != pages.size()))
            std::abort();
    }
    std::vector<uint8_t> copy(data, data + size);
    size_t len = copy.size();
    uint8_t key[64] = {1, 2, 3};
    uint8_t info[12];
    CheckSignatureBuffer(copy.data(), &len, key, 128, info);
    return 0;
}
