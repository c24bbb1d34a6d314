// Pieces of the library shared between its sources and its tests.
#pragma once

#include "DvkMicroHole.h"
#include "MhDib.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace mh {

// "<folder of exe>/Images_DvkMicroHole"; empty when unknown or too long.
// Null: the running host program.
std::string mh_capture_folder_for(const char *exePath);
// Region in mm to pixels of one side, mirrored on the back, clipped to the
// image; false when nothing is left.
bool mh_region_to_rect(bool front, const void *dib, const MhRegion *region, MhRect *out);

} // namespace mh

namespace mh {

// Half away from zero, single precision.
inline int32_t mh_round(float v) { return static_cast<int32_t>(v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f)); }

// Band search in the first five columns of a side: 0 found, -5 none (record
// all zero), -4 memory.
int mh_find_pattern(const void *side, MhPatternRecord *out);
// Grey level parting dark from light rows of the band's strip.
int mh_band_threshold(const WorkImage &strip);
// Whether the stored segments make a band at resolution res (px/m).
bool mh_check_pattern_runs(const MhPatternRecord &p, int32_t res);
// Index of the segment holding row (onDark set), -1 when none.
int mh_pattern_lookup(const MhPatternRecord &p, int row, uint8_t *onDark);
// Aligned copy (8-bit, 4-bit for a 4-bit side): 0, -4 memory, -6 aligner.
int mh_align_side(const void *side, uint8_t **aligned, MhReferenceSystem *ref);
// Aligned 24-bit copy of a 24-bit side with the side's transform; null on failure.
uint8_t *mh_align_colour(const void *side, const MhReferenceSystem &ref);

} // namespace mh

// ---- instances and the hole judgement ----
#include "DvkDecod.h"

#include <mutex>
#include <vector>

namespace mh {

struct CharTemplate {
    int32_t holeCount = 0;
    int32_t width = 0;
    int32_t height = 0;
    char pattern[36] = {};
};

// Entry for a character code; all zero for a character without one.
const CharTemplate &mh_char_template(int code);
// The hole template of a mode (0: 4 x 4 at 200 dpi, 1: 5 x 5 at 300 dpi).
const WorkImage *mh_hole_template(int mode);

struct HoleList {
    int32_t count = 0;
    int32_t meanW = 0;
    int32_t meanB = 0;
    std::vector<MhHoleRecord> holes;
    std::vector<MhHoleCandidate> candidates;
};

struct CharResult {
    uint8_t genuine = 0;
    HoleList list;
    float distance = 0;
    int32_t nearest = 0;
};

} // namespace mh

struct MhDocProcInstance {
    int32_t mode = 0; // 0: 200 dpi, 1: 300 dpi
    int32_t bitCount = 0;
    int32_t patternSide = 0; // 0 front, 1 back
    int32_t defaultMethod = MH_HOLES_AREA_METHOD;
    uint8_t patternPresent = 0;
    int32_t docNumber = 0;
    std::mutex readLock; // guards readCounter only
    int32_t readCounter = 0;
    const mh::WorkImage *holeTemplate = nullptr;
    MhPatternRecord pattern{};
    uint8_t *alignedFront = nullptr;
    uint8_t *alignedBack = nullptr;
    mh::WorkImage *workFront = nullptr;
    mh::WorkImage *workBack = nullptr;
    uint8_t *colourFront = nullptr;
    uint8_t *colourBack = nullptr;
    MhReferenceSystem refFront{};
    MhReferenceSystem refBack{};
    ~MhDocProcInstance();
};

struct MhDocReadInstance {
    int32_t readNumber = 0;
    int32_t docNumber = 0;
    MhCriteria criteria{};
    uint8_t authentic = 0;
    uint8_t textRead = 0;
    float score = 0.0f;
    MhRect frontRect{};
    MhRect backRect{};
    char frontText[256] = {};
    char backText[256] = {};
    TextInfo frontBoxes[256] = {};
    TextInfo backBoxes[256] = {};
    std::vector<mh::CharResult> results; // one per evaluated character
    // Region check
    MhRect regionRect{};
    mh::HoleList regionList;
};

namespace mh {

// Entry points found in the caller's recogniser module for one read.
struct DecodBinding {
    int32_t (*readText)(const void *, int32_t, int32_t, int32_t, int32_t, int32_t, const ReadTextOptions *, int32_t,
                        char *, TextInfo *) = nullptr;
    int32_t (*captureOn)() = nullptr;
    int32_t (*captureOff)() = nullptr;
    int32_t (*fastOn)() = nullptr;
    int32_t (*fastOff)() = nullptr;
};

// false when the module has no DECODE_ReadText.
bool mh_bind_decoder(void *module, DecodBinding *out);
// 0, -8 (read failed) or -9 (no font 'M').
int mh_read_side_text(const DecodBinding &b, const void *aligned, const MhRect &rect, int side, char text[256],
                      TextInfo boxes[256]);
void mh_adjust_boxes(int mode, int side, int method, int width, int height, TextInfo boxes[]);
MhCriteria mh_criteria(int method, int mode, int side, bool front4bit);
// Number of boxes before the end mark.
int mh_box_count(const TextInfo boxes[256]);

struct Box {
    int x0, x1, y0, y1;
};
// Method 0 candidates for a template on a box cut of bw x bh.
std::vector<MhHoleCandidate> mh_expected_holes(const CharTemplate &t, int bw, int bh, const WorkImage &holeTemplate,
                                               float scaleTolerance, int side);
// Method 1 candidates of a box cut.
std::vector<MhHoleCandidate> mh_find_holes(const WorkImage &cut, const WorkImage &holeTemplate, float minCorrelation,
                                           float meanTolerance, float deviationTolerance, int maxHoles);
// Holes a character must show; 0 for a region (character -1).
int mh_holes_needed(int character, float foundFraction);
int mh_evaluate_box(const MhDocProcInstance &doc, const MhCriteria &c, int character, Box box, int maxHoles,
                    HoleList *list, uint8_t *genuine);
int mh_evaluate(int method, const MhDocProcInstance &doc, MhDocReadInstance &read);
int mh_evaluate_region(const MhDocProcInstance &doc, MhDocReadInstance &read);
// Method 2 for one box against the other side's boxes (W, R of that side).
void mh_match_char(const TextInfo &box, const TextInfo other[], int otherCount, int W, int32_t R,
                   float maxDistanceMm, CharResult *out);

// Trace files of an instance and of a read.
void mh_trace_doc(const char *folder, const MhDocProcInstance &doc);
void mh_trace_read(const char *folder, const MhDocReadInstance &read);

} // namespace mh
