// Time per document of the micro-hole judge (document instance and one
// read, 300 dpi, both sides) against the deskew library aligning the same
// two sides alone in the same run; bytes held by one read instance.
// Usage: DvkMicroHoleBench [documents]
#include "DvkMicroHole.h"
#include "Gyrolib.h"
#include "MhDib.h"
#include "MhInternal.h"
#include "MhSynthetic.h"

#include <QxWin.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace mh;
using namespace mh::synth;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Adds the instance itself, its array of results and the two lists of each result. It counts
// capacities, not sizes, because a vector holds on to what it has reserved even when fewer
// elements are in use.
size_t bytes_of(const MhDocReadInstance &r) {
    size_t n = sizeof r + r.results.capacity() * sizeof(CharResult);
    for (const CharResult &c : r.results)
        n += c.list.holes.capacity() * sizeof(MhHoleRecord) + c.list.candidates.capacity() * sizeof(MhHoleCandidate);
    return n;
}

// The deskew library on one 8-bit side, as the judge calls it.
bool align_alone(const void *side) {
    GyroParams p{};
    // The work area lives on this stack frame and is handed over by pointer, so it has to stay in
    // scope until the aligner has returned.
    WORD work[256] = {};
    p.workArea = work;
    p.xResolution = p.yResolution = 11;
    p.bitCount = 8;
    const DibInfo d = mh_dib_info(side);
    BYTE *rows = RTAdjustImageEx(mh_dib_pixels(side), d.width, d.height, 0, &p);
    RTFreeBuffer(rows);
    return rows != nullptr;
}

} // namespace

int main(int argc, char **argv) {
    const int documents = argc > 1 ? std::atoi(argv[1]) : 20;
    // The module is loaded once, before any clock starts, so the cost of loading it is in none of
    // the figures.
    HMODULE decod = LoadLibraryA(DVK_LIBRARY_FILE);
    if (!decod) {
        std::fprintf(stderr, "no recogniser at %s\n", DVK_LIBRARY_FILE);
        return 1;
    }
    // docs and specs run in parallel: entry i of specs is what entry i of docs was made from, and
    // the region to read is later worked out from it.
    std::vector<std::unique_ptr<PunchedDoc>> docs;
    std::vector<PunchSpec> specs;
    for (int i = 0; i < documents; ++i) {
        PunchSpec s;
        s.dpi = 300;
        s.sheetWmm = 160;
        s.sheetHmm = 70;
        s.textXmm = 20;
        s.textYmm = 20;
        s.text = "M0124";
        // Spreads the skew evenly from -2 to +2 degrees: 20 documents lie 4/19, about 0.21
        // degrees, apart. A single document divides by 1 instead of 0 and gets -2.
        s.angleDeg = -2.0 + 4.0 * i / (documents > 1 ? documents - 1 : 1);
        // The seed depends on the index alone, so each run asks for the same documents and its
        // times can be compared with those of another run.
        s.seed = 100u + static_cast<uint32_t>(i);
        s.bandSide = i % 2;
        docs.push_back(std::make_unique<PunchedDoc>());
        make_punched(s, *docs.back());
        specs.push_back(s);
    }
    double judge = 0, alone = 0;
    size_t readBytes = 0;
    int authentic = 0;
    for (int i = 0; i < documents; ++i) {
        float r[4];
        text_region(specs[static_cast<size_t>(i)], r);
        const MhRegion region{r[0], r[1], r[2], r[3]};
        // The interval covers a document's whole life: making both instances, asking for the
        // verdict and closing them again.
        auto t0 = Clock::now();
        int rc = 0;
        MhDocProcInstance *doc = MH_CreateDocProcInstance(docs[static_cast<size_t>(i)]->front, docs[static_cast<size_t>(i)]->back, &rc);
        // Without a document instance no read is attempted, and read stays null.
        MhDocReadInstance *read = doc ? MH_CreateDocReadInstance(doc, decod, nullptr, &region, &rc) : nullptr;
        uint8_t a = 0;
        MH_IsAuthenticText(read, &a);
        // Keeps the largest instance of the run. It has to be measured before the close below ends
        // the instance.
        if (read) readBytes = std::max(readBytes, bytes_of(*read));
        MH_CloseDocReadInstance(read);
        MH_CloseDocProcInstance(doc);
        judge += ms_since(t0);
        authentic += a;
        t0 = Clock::now();
        align_alone(docs[static_cast<size_t>(i)]->front);
        align_alone(docs[static_cast<size_t>(i)]->back);
        alone += ms_since(t0);
    }
    // Where a document's time goes, on the first document.
    {
        MhPatternRecord p;
        // The band search is timed as the average of five runs; the alignment and the working
        // image are timed once each.
        auto t0 = Clock::now();
        for (int k = 0; k < 5; ++k) mh_find_pattern(docs[0]->front, &p);
        const double band = ms_since(t0) / 5;
        uint8_t *aligned = nullptr;
        MhReferenceSystem ref;
        t0 = Clock::now();
        mh_align_side(docs[0]->front, &aligned, &ref);
        const double align = ms_since(t0);
        t0 = Clock::now();
        // The working image is made from the aligned side, so that side is freed only afterwards.
        // Both frees come after the clock has been read.
        WorkImage *w = mh_work_from_dib(aligned);
        const double work = ms_since(t0);
        IMGFreeWorkImage(w);
        mh_dib_free(aligned);
        std::printf("one side: band search %.2f ms, alignment %.2f ms, working image %.2f ms\n", band, align, work);
    }
    const DibInfo d = mh_dib_info(docs[0]->front);
    std::printf("documents: %d (300 dpi, %d x %d per side, 8 bits), authentic %d\n", documents, d.width, d.height,
                authentic);
    std::printf("judge, per document (instance + one read): %.2f ms\n", judge / documents);
    std::printf("deskew library aligning both sides alone:  %.2f ms\n", alone / documents);
    // Both sums cover the same documents, so their ratio is also that of the averages printed
    // above. With no measurable aligner time 0 is printed instead of dividing by zero.
    std::printf("ratio judge / aligner alone:               %.2f\n", alone > 0 ? judge / alone : 0.0);
    std::printf("bytes held by one read instance:           %zu (the fixed block of the format: about 27 MB)\n",
                readBytes);
    return 0;
}
