#include "DvkLineSearch.h"

#include <new>
#include <vector>

#include "DvkCapture.h"
#include "DvkClassify.h"
#include "DvkThresholds.h"

namespace dvk {

ReadFonts FontsOfRead(const FontTable &table, const ReadTextOptions &options) {
    ReadFonts f;
    if (options.readType == 'N') {
        f.first = table.Get(static_cast<unsigned char>(options.font));
    } else if (options.readType == 'X') {
        f.first = table.Get(kMixedFirstFont);
        f.second = table.Get(kMixedSecondFont);
        if (!f.second) f.first = nullptr;
    }
    return f;
}

int32_t read_text_core(const Module &m, int32_t captureNumber, WorkImage &image, int32_t depth,
                       const ReadTextOptions &options, int32_t maxTextLen, char *szText, TextInfo *textInfo) {
    if (depth != 1 && depth != 4) return DECODE_ERR_FAILED;
    const ReadFonts fonts = FontsOfRead(m.fonts, options);
    if (!fonts.first) return -1;
    try {
        std::vector<TextInfo> own;
        TextInfo *records = textInfo;
        if (!records) {
            own.resize(size_t(maxTextLen));
            records = own.data();
        }
        if (!fonts.first->filterName.empty()) {
            if (FilterFn filter = find_filter(m.filters, fonts.first->filterName.c_str()))
                filter(fonts.first->filterArg.c_str(), image);
        }
        const int32_t levels = depth == 1 ? 2 : 16;
        std::vector<uint8_t> thresholds = RowThresholds(image, levels);
        if (thresholds.empty() && image.rowCount > 0) return DECODE_ERR_FAILED;

        // The search along the line is not built yet: no character is found.
        int32_t count = 0;
        const FontRecord *current = fonts.first;
        const int32_t errors =
            assemble_text(count, *current, options.space, maxTextLen, options.bUnifyText != 0, records, szText);
        records[count].chr = char(0xFF);
        CaptureText(m, captureNumber, szText, errors, records, count);
        return errors;
    } catch (const std::bad_alloc &) {
        return DECODE_ERR_FAILED;
    }
}

}  // namespace dvk
