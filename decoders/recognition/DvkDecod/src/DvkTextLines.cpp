/*
 * Finds the text lines of a window from its ink. Pixels above their row's threshold are labelled
 * into components, those of character size are kept, and these are taken in order along the line
 * and grouped by their centre across it. The line finders then filter and rank the groups by
 * member count or by how many members a font is confident about, while check_font_match puts the
 * same confidence test to the window as a whole. Here x is the position within an image row,
 * across the line, and y the row number, along it.
 */
#include "DvkTextLines.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace dvk {

namespace {

// Root of a label's chain of joins; every join points at a smaller label.
int32_t Root(const std::vector<int32_t> &joined, int32_t label) {
    while (joined[size_t(label)] != 0) label = joined[size_t(label)];
    return label;
}

bool FitsSizeClass(const Component &c, const FontList &fonts) {
    // The box ends are inclusive, hence the + 1. A character's width runs along the line, so the y
    // extent is held against the width limits and the x extent against the height limits.
    const int32_t along = c.y1 - c.y0 + 1, across = c.x1 - c.x0 + 1;
    for (const FontRecord *f : fonts) {
        if (!f) continue;
        for (const SizeClass &s : f->sizeClasses)
            if (along >= s.minWidth && along <= s.maxWidth && across >= s.minHeight && across <= s.maxHeight)
                return true;
    }
    return false;
}

std::vector<Component> SizedComponents(const WorkImage &image, const uint8_t *rowThresholds, const FontList &fonts) {
    std::vector<Component> c = label_components(image, rowThresholds);
    filter_components_by_size(c, fonts);
    return c;
}

// Lines a band is chosen among: a window of specks would open one per
// speck.
constexpr size_t kMaxBandLines = 64;

// The x0 and x1 of a line are the inclusive extent across of all its members, while the centre
// follows the newest one, so a slightly slanted line can still be followed. The grouping thus
// depends on the order in which components arrive.
struct Line {
    int32_t centre = 0;  // centre across of the last member
    int32_t members = 0;
    int32_t recognised = 0;
    int32_t x0 = 0, x1 = 0;
};

// The component joins the line whose stored centre is nearest across,
// within the tolerance (ties: the line opened first), or opens one while
// fewer than `maxLines` exist.
void JoinLine(std::vector<Line> &lines, const Component &k, int32_t tolerance, bool recognised, size_t maxLines) {
    Line *best = nullptr;
    int32_t bestD = 0;
    for (Line &l : lines) {
        const int32_t d = std::abs(k.CentreAcross() - l.centre + 1);
        if (d < tolerance && (!best || d < bestD)) {
            best = &l;
            bestD = d;
        }
    }
    if (best) {
        best->centre = k.CentreAcross();
        best->x0 = std::min(best->x0, k.x0);
        best->x1 = std::max(best->x1, k.x1);
        ++best->members;
        if (recognised) ++best->recognised;
    } else if (lines.size() < maxLines) {
        lines.push_back(Line{k.CentreAcross(), 1, recognised ? 1 : 0, k.x0, k.x1});
    }
}

}  // namespace

std::vector<Component> label_components(const WorkImage &image, const uint8_t *rowThresholds) {
    const int32_t rows = image.rowCount, len = image.rowLength;
    // rowThresholds needs one entry per image row. The scan leaves out the outermost rows and
    // positions so that all eight neighbours of a pixel exist; under 3 by 3 nothing remains to
    // scan.
    if (rows < 3 || len < 3 || !rowThresholds) return {};
    try {
        auto ink = [&](int32_t r, int32_t p) { return image.At(r, p) > rowThresholds[r]; };
        std::vector<int32_t> labels(size_t(rows) * size_t(len), 0);
        auto at = [&](int32_t r, int32_t p) -> int32_t & { return labels[size_t(r) * size_t(len) + size_t(p)]; };
        std::vector<int32_t> joined(1, 0);  // entry 0: no label
        for (int32_t r = 1; r < rows - 1; ++r)
            for (int32_t p = 1; p < len - 1; ++p) {
                if (!ink(r, p)) continue;
                // Ink without an inked neighbour is left unlabelled, so single specks form no
                // component. Ink on the unscanned border still counts as a neighbour.
                bool alone = true;
                for (int32_t dr = -1; dr <= 1 && alone; ++dr)
                    for (int32_t dp = -1; dp <= 1; ++dp)
                        if ((dr || dp) && ink(r + dr, p + dp)) {
                            alone = false;
                            break;
                        }
                if (alone) continue;
                // The four neighbours the scan has already passed. If they carry labels 5 and 3,
                // the pixel gets 3 and, both being roots, joined[5] becomes 3.
                const int32_t seen[4] = {at(r - 1, p - 1), at(r - 1, p), at(r - 1, p + 1), at(r, p - 1)};
                int32_t smallest = 0;
                for (int32_t s : seen)
                    if (s && (!smallest || s < smallest)) smallest = s;
                if (!smallest) {
                    joined.push_back(0);
                    at(r, p) = int32_t(joined.size() - 1);
                    continue;
                }
                at(r, p) = smallest;
                for (int32_t s : seen) {
                    if (!s) continue;
                    const int32_t a = Root(joined, s), b = Root(joined, smallest);
                    // Joining the larger root to the smaller keeps the order Root relies on, and
                    // the a != b test prevents a root from pointing at itself.
                    if (a != b) joined[size_t(std::max(a, b))] = std::min(a, b);
                }
            }
        if (joined.size() == 1) return {};
        // One component per root, in the order of its smallest label.
        std::vector<int32_t> slot(joined.size(), -1);
        std::vector<Component> out;
        for (size_t l = 1; l < joined.size(); ++l) {
            const int32_t root = Root(joined, int32_t(l));
            if (root == int32_t(l)) {
                slot[l] = int32_t(out.size());
                Component c;
                c.label = root;
                // Inverted bounds, so the first pixel sets both ends. Each label was given to at
                // least one pixel, so no box stays inverted.
                c.x0 = len;
                c.x1 = -1;
                c.y0 = rows;
                c.y1 = -1;
                out.push_back(c);
            }
        }
        // Gives joined labels their root's slot, so the pixel pass needs one lookup. With
        // joined[5] = 3, label 5 shares label 3's component.
        for (size_t l = 1; l < joined.size(); ++l) slot[l] = slot[size_t(Root(joined, int32_t(l)))];
        for (int32_t r = 1; r < rows - 1; ++r)
            for (int32_t p = 1; p < len - 1; ++p) {
                const int32_t l = at(r, p);
                if (!l) continue;
                Component &c = out[size_t(slot[size_t(l)])];
                c.x0 = std::min(c.x0, p);
                c.x1 = std::max(c.x1, p);
                c.y0 = std::min(c.y0, r);
                c.y1 = std::max(c.y1, r);
            }
        return out;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

void filter_components_by_size(std::vector<Component> &components, const FontList &fonts) {
    components.erase(std::remove_if(components.begin(), components.end(),
                                    [&](const Component &c) { return !FitsSizeClass(c, fonts); }),
                     components.end());
}

// Tries the fonts in list order and stops at the first confident one. The frame allocation may
// throw bad_alloc, which the callers here catch.
bool component_recognised(const Component &c, const WorkImage &image, const uint8_t *rowThresholds,
                          const FontList &fonts, int32_t dpi) {
    for (const FontRecord *f : fonts) {
        if (!f) continue;
        // The frame is written one word per position across, however many
        // the classifier reads.
        std::vector<uint32_t> frame(size_t(std::max<int32_t>(f->classifier.frameRows, kMaxFrameBits)), 0u);
        frame_from_component(*f, ComponentBox{c.x0, c.x1, c.y0, c.y1}, image, rowThresholds, frame.data());
        if (confidence_test(classify_character(*f, frame.data(), dpi), *f, dpi)) return true;
    }
    return false;
}

// `regions` needs room for maxRegions entries, or 8 if that is less. The answer is the number
// written; it is 0 both when nothing is found and when memory runs out.
int32_t find_text_lines(const WorkImage &image, const uint8_t *rowThresholds, bool sortLines, bool checkFont,
                        const FontList &fonts, int32_t minRecoPerc, int32_t tolerance, int32_t maxRegions,
                        Box *regions, int64_t maxSortSteps) {
    maxRegions = std::min(maxRegions, int32_t(kMaxTextLines));
    try {
        std::vector<Component> c = SizedComponents(image, rowThresholds, fonts);
        if (c.empty()) return 0;
        // Checked before sorting, as the cost grows with the square: 100 components take 4950
        // steps.
        if (int64_t(c.size()) * int64_t(c.size() - 1) / 2 > maxSortSteps) return -1;
        // This sort is not stable: centres 5, 5, 3 end with the two 5s exchanged. As grouping
        // depends on order, another sort could give other lines.
        for (size_t i = 0; i < c.size(); ++i)
            for (size_t j = i + 1; j < c.size(); ++j)
                if (c[j].CentreAlong() < c[i].CentreAlong()) std::swap(c[i], c[j]);
        std::vector<Line> lines;
        for (const Component &k : c) {
            // Once maxRegions lines are open the remaining components are not looked at, not even
            // to extend an open line.
            if (int32_t(lines.size()) >= maxRegions) break;
            const bool recognised = !checkFont || component_recognised(k, image, rowThresholds, fonts);
            JoinLine(lines, k, tolerance, recognised, size_t(maxRegions));
        }
        std::vector<Line> kept;
        for (const Line &l : lines) {
            // The share rounds down but is at least one: 7 members at 50 percent need 3. Without
            // the font check all members count as recognised, so each line passes.
            const int32_t need = checkFont ? std::max(l.members * minRecoPerc / 100, 1) : 1;
            if (l.recognised >= need) kept.push_back(l);
        }
        // Puts the line with the largest centre across first; otherwise the lines stay in the
        // order they opened.
        if (sortLines)
            for (size_t i = 0; i < kept.size(); ++i)
                for (size_t j = i + 1; j < kept.size(); ++j)
                    if ((kept[j].x0 + kept[j].x1) / 2 > (kept[i].x0 + kept[i].x1) / 2) std::swap(kept[i], kept[j]);
        // Leaves a margin of four positions within the row: members from 10 to 20 give 6 to 25,
        // the end being one past the last position. Along the line the region covers the whole
        // window.
        for (size_t i = 0; i < kept.size(); ++i)
            regions[i] = Box{std::max(kept[i].x0 - 4, 0), std::min(kept[i].x1 + 5, image.rowLength), 0,
                             image.rowCount};
        return int32_t(kept.size());
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

std::vector<TextLineBand> text_lines_by_count(const WorkImage &image, const uint8_t *rowThresholds,
                                              const FontList &fonts, int32_t tolerance, int32_t from, int32_t to,
                                              int32_t minMembers, bool weighRecognised, int64_t *classified,
                                              int32_t dpi) {
    try {
        std::vector<Component> c = SizedComponents(image, rowThresholds, fonts);
        c.erase(std::remove_if(c.begin(), c.end(),
                               [&](const Component &k) { return k.CentreAcross() < from || k.CentreAcross() >= to; }),
                c.end());
        std::stable_sort(c.begin(), c.end(),
                         [](const Component &l, const Component &r) { return l.CentreAlong() < r.CentreAlong(); });
        std::vector<Line> lines;
        // Matches the loop below, which classifies each remaining component once when weighing and
        // none otherwise.
        if (classified) *classified = weighRecognised ? int64_t(c.size()) : 0;
        for (const Component &k : c)
            JoinLine(lines, k, tolerance,
                     weighRecognised && component_recognised(k, image, rowThresholds, fonts, dpi), kMaxBandLines);
        std::vector<TextLineBand> out;
        for (const Line &l : lines) {
            // A line of 5 members with 3 recognised counts 8, and it is this weighted count that
            // minMembers is held against.
            const int32_t count = weighRecognised ? l.members + l.recognised : l.members;
            if (count >= minMembers) out.push_back(TextLineBand{l.x0, l.x1 + 1, count});
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const TextLineBand &l, const TextLineBand &r) { return l.count > r.count; });
        return out;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

bool busiest_text_line(const WorkImage &image, const uint8_t *rowThresholds, const FontList &fonts,
                       int32_t tolerance, int32_t from, int32_t to, int32_t minMembers, int32_t &x0, int32_t &x1,
                       bool weighRecognised, int64_t *classified, int32_t dpi) {
    const std::vector<TextLineBand> lines = text_lines_by_count(image, rowThresholds, fonts, tolerance, from, to,
                                                                minMembers, weighRecognised, classified, dpi);
    // x0 and x1 keep the caller's values when no line qualifies.
    if (lines.empty()) return false;
    x0 = lines.front().x0;
    x1 = lines.front().x1;
    return true;
}

bool check_font_match(const uint8_t *rowThresholds, const WorkImage &image, const FontList &fonts,
                      int32_t minRecoPerc) {
    try {
        const std::vector<Component> c = SizedComponents(image, rowThresholds, fonts);
        if (c.empty()) return false;
        const int32_t need = std::max(int32_t(c.size()) * minRecoPerc / 100, 1);
        int32_t count = 0;
        // Stops at the needed count, which spares classifying the rest: 30 components at 25
        // percent need 7. A window without components of character size does not match.
        for (const Component &k : c)
            if (component_recognised(k, image, rowThresholds, fonts) && ++count >= need) return true;
        return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace dvk
