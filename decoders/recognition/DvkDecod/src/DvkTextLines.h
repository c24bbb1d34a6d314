// Which parts of a window are read: the ink labelled into 8-connected
// components, the components of character size, the text lines they form,
// and the check that a window holds characters of the read's fonts.
#ifndef DVK_TEXT_LINES_H
#define DVK_TEXT_LINES_H

#include <climits>
#include <cstdint>
#include <vector>

#include "DvkClassify.h"
#include "DvkFont.h"
#include "DvkPrepare.h"

namespace dvk {

struct Component {
    int32_t label = 0;
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // across, along; inclusive
    int32_t CentreAlong() const { return (y0 + y1) / 2; }
    int32_t CentreAcross() const { return (x0 + x1) / 2; }
};

constexpr int kMaxTextLines = 8;

// The fonts a read may meet (null entries skipped).
using FontList = std::vector<const FontRecord *>;

// In the order the scan first meets them; empty when memory runs out.
std::vector<Component> label_components(const WorkImage &image, const uint8_t *rowThresholds);
// Keeps the components that fit a size class of one of the fonts.
void filter_components_by_size(std::vector<Component> &components, const FontList &fonts);
// True when one of the fonts is confident about the component; `dpi`: of
// the window, for the templates and angles of its resolution (0: not known).
bool component_recognised(const Component &c, const WorkImage &image, const uint8_t *rowThresholds,
                          const FontList &fonts, int32_t dpi = 0);
// Up to `maxRegions` (at most 8) bands across the line, one per text line.
// The exchange sort of the components takes n(n - 1)/2 steps: past
// `maxSortSteps` the finder answers -1 and finds nothing.
int32_t find_text_lines(const WorkImage &image, const uint8_t *rowThresholds, bool sortLines, bool checkFont,
                        const FontList &fonts, int32_t minRecoPerc, int32_t tolerance, int32_t maxRegions,
                        Box *regions, int64_t maxSortSteps = INT64_MAX);
// The across range [x0, x1) of the text line with the most components of
// character size whose centre across lies in [from, to), grouped as the
// line finder groups them; false when no line has `minMembers`.  With
// `weighRecognised` a component a font is confident about counts twice:
// over a whole window, words printed in another face may be as many as the
// codeline's pieces left whole by a stamp; `classified`, when given, gets
// the number of components classified; `dpi` is the window's, as for
// component_recognised.  The line search's local band keeps to it.
bool busiest_text_line(const WorkImage &image, const uint8_t *rowThresholds, const FontList &fonts,
                       int32_t tolerance, int32_t from, int32_t to, int32_t minMembers, int32_t &x0, int32_t &x1,
                       bool weighRecognised = false, int64_t *classified = nullptr, int32_t dpi = 0);
// Every such line with `minMembers` at least, busiest first (ties: in the
// order the lines opened, so the first is busiest_text_line's): x0, x1 as
// there and the line's count.
struct TextLineBand {
    int32_t x0 = 0, x1 = 0, count = 0;
};
std::vector<TextLineBand> text_lines_by_count(const WorkImage &image, const uint8_t *rowThresholds,
                                              const FontList &fonts, int32_t tolerance, int32_t from, int32_t to,
                                              int32_t minMembers, bool weighRecognised = false,
                                              int64_t *classified = nullptr, int32_t dpi = 0);
bool check_font_match(const uint8_t *rowThresholds, const WorkImage &image, const FontList &fonts,
                      int32_t minRecoPerc);

}  // namespace dvk

#endif
