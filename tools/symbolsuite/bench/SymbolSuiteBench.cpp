// The independent symbol suite read by our readers (bound by name, as the
// kit binds them) beside zxing-cpp, zbar and libdmtx on the same pages: per
// part, kind and resolution, symbols read, misreads, median and worst
// thread time a page; the Data Matrix readers also on every page that holds
// no Data Matrix symbol (kind dm-none).  Peers only here.
//   tools/symbolsuite/make_suite.py --set large --out build-bench/symbolsuite/large
//   cmake --build build-bench --target symbolsuite_bench
//   build-bench/bench/symbolsuite_bench [folder]
// QX_SUITE_VERBOSE=1 names the pages a reader missed and the texts of a
// misread, QX_SUITE_SLOW=ms the pages that took a reader at least that
// long, QX_SUITE_REPEAT=n keeps the shortest of n readings' times.
#include "DmBounds.h"
#include "DvkLocateSearch.h"
#include "QRCodeBounds.h"
#include "StripexBounds.h"
#include "SuiteReaders.h"

// zbar's C++ wrapper names a class that ZXing's headers define as a macro.
#include <zbar.h>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>
#include <dmtx.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Cuts a kind at its first hyphen, so "dm-none" gives "dm". Without a hyphen, find gives npos and
// substr returns the whole name, so "qr" stays "qr".
std::string baseKind(const std::string &kind) { return kind.substr(0, kind.find('-')); }

std::vector<std::string> zxingRead(const suite::Page &p)
{
    using F = ZXing::BarcodeFormat;
    const std::string k = baseKind(p.kind);
    // A kind not named here falls through to Code 128, so both "c128" and "gs1" pages are read as
    // that format. Only the page's own format is enabled, as in zbarRead.
    const F format = k == "qr" ? F::QRCode : k == "dm" ? F::DataMatrix : k == "i25" ? F::ITF
                   : k == "c39" ? F::Code39 : k == "ean13" ? F::EAN13 : F::Code128;
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    std::vector<std::string> out;
    // The view only points at the page's grey bytes, one a pixel, so the page must outlive the
    // reading.
    const ZXing::ImageView view(p.grey.data(), p.width, p.height, ZXing::ImageFormat::Lum);
    if (k != "qr" && k != "dm") {
        // Its search for several linear symbols stops on an assertion of
        // its own (results of more than one line compared): one symbol only.
        const auto r = ZXing::ReadBarcode(view, hints);
        // ReadBarcode returns a result object even when it found nothing, so validity has to be
        // checked before the text counts as a reading.
        if (r.isValid())
            out.push_back(ZXing::TextUtfEncoding::ToUtf8(r.text()));
        return out;
    }
    for (const auto &r : ZXing::ReadBarcodes(view, hints))
        out.push_back(ZXing::TextUtfEncoding::ToUtf8(r.text()));
    return out;
}

// Switches on the one symbology that matches the page's kind, scans once and copies out each
// symbol's bytes. The scanner and image are created and destroyed within the call, so their set-up
// counts in the measured time.
std::vector<std::string> zbarRead(const suite::Page &p)
{
    const std::string k = baseKind(p.kind);
    if (k == "dm")
        return {};
    const zbar::zbar_symbol_type_t type = k == "qr" ? zbar::ZBAR_QRCODE : k == "i25" ? zbar::ZBAR_I25
                                        : k == "c39" ? zbar::ZBAR_CODE39 : k == "ean13" ? zbar::ZBAR_EAN13
                                                                                        : zbar::ZBAR_CODE128;
    zbar::zbar_image_scanner_t *scanner = zbar::zbar_image_scanner_create();
    // ZBAR_NONE addresses every symbology at once. All are switched off first and then the wanted
    // one on; in the other order the second call would switch that one off again.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, type, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t *image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, unsigned(p.width), unsigned(p.height));
    // The null handler leaves the pixels owned by the page: zbar neither copies nor frees them, so
    // the image must go before the page does.
    zbar::zbar_image_set_data(image, p.grey.data(), p.grey.size(), nullptr);
    std::vector<std::string> out;
    // The scan gives the number of symbols, 0 for none and a negative value on failure; the last
    // two both leave the list empty. The symbols belong to the image, so their data is copied
    // before the image is destroyed.
    if (zbar::zbar_scan_image(scanner, image) > 0)
        for (const zbar::zbar_symbol_t *s = zbar::zbar_image_first_symbol(image); s; s = zbar::zbar_symbol_next(s))
            out.emplace_back(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return out;
}

// Lets libdmtx propose regions one after another until it finds no more or the deadline passes,
// and keeps the message of each region that decodes.
std::vector<std::string> libdmtxRead(const suite::Page &p)
{
    if (baseKind(p.kind) != "dm")
        return {};
    // dmtxImageCreate takes a pointer to writable pixels, while the page is const, so it gets a
    // copy. The copy must stay alive until the decoder and image are destroyed.
    std::vector<uint8_t> pixels = p.grey;
    std::vector<std::string> out;
    DmtxImage *img = dmtxImageCreate(pixels.data(), p.width, p.height, DmtxPack8bppK);
    DmtxDecode *dec = dmtxDecodeCreate(img, 1);
    // Its own bound on a page: it otherwise searches for minutes.
    DmtxTime timeout = dmtxTimeAdd(dmtxTimeNow(), 2000);
    // The deadline is fixed once before the loop, so two seconds cover the whole page, not each
    // region. It runs on wall-clock time, whereas the bench measures thread CPU time, and it
    // bounds the search for regions, not the decoding of one already found.
    while (DmtxRegion *reg = dmtxRegionFindNext(dec, &timeout)) {
        // A region that doesn't decode gives null and adds nothing, but it still has to be
        // destroyed below.
        if (DmtxMessage *msg = dmtxDecodeMatrixRegion(dec, reg, DmtxUndefined)) {
            out.emplace_back(reinterpret_cast<const char *>(msg->output), msg->outputIdx);
            dmtxMessageDestroy(&msg);
        }
        dmtxRegionDestroy(&reg);
    }
    dmtxDecodeDestroy(&dec);
    dmtxImageDestroy(&img);
    return out;
}

// GS1 separators differ from reader to reader (FNC1 as 0xF7, GS, "]C1"):
// peers are graded on the data without them.
std::string plain(std::string s)
{
    // The prefix is dropped only at the very start, while the separators go wherever they stand:
    // "]C10112", GS, "34" becomes "011234".
    if (s.rfind("]C1", 0) == 0)
        s.erase(0, 3);
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\xf7' || c == '\x1d'; }), s.end());
    return s;
}

// QX_SUITE_READERS=ours,zxing-cpp limits a run to those readers,
// QX_SUITE_KINDS=dm,dm-none to those kinds.
bool listed(const char *variable, const std::string &name)
{
    // An unset variable means no limit. One set to an empty string is a list without names, so it
    // matches no reader or kind.
    const char *list = std::getenv(variable);
    if (!list)
        return true;
    // Commas on both ends make only whole names match: "dm-none" becomes ",dm-none,", which
    // doesn't contain ",dm,". Spaces are not trimmed, so names must follow the commas directly.
    const std::string l = std::string(",") + list + ",";
    return l.find("," + name + ",") != std::string::npos;
}
bool wanted(const char *name) { return listed("QX_SUITE_READERS", name); }

// CPU time used by the calling thread, in milliseconds; only the difference of two calls means
// anything. Time spent waiting or preempted is not counted, and neither is work a reader hands to
// another thread.
double threadMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The sums behind one row of the table: one part, kind, resolution and reader. An entry of ms is
// one page's time, whatever the number of repeats.
struct Tally {
    int symbols = 0, read = 0, misread = 0;
    std::vector<double> ms;
};

}  // namespace

// Reads each page with the readers that apply, grades the texts against the page's own, sums them
// into tallies and prints the bounds and the table. Misreads and misses don't change the exit
// code; only an empty suite or readers that aren't ready give 1.
int main(int argc, char **argv)
{
    const std::string root = argc > 1 ? argv[1] : QX_SYMBOL_SUITE_LARGE;
    std::vector<suite::Page> pages = suite::listPages(root);
    if (pages.empty()) {
        fprintf(stderr, "no pages under %s (make_suite.py --set large --out %s)\n", root.c_str(), root.c_str());
        return 1;
    }
    suite::OurReaders ours(QX_BIN_DIR);
    if (!ours.ready()) {
        fprintf(stderr, "our readers are not beside %s\n", QX_BIN_DIR);
        return 1;
    }
    const char *names[] = {"ours", "zxing-cpp", "zbar", "libdmtx"};
    // atoi gives 0 for text that isn't a number, and the maximum turns that and negative values
    // into a single reading.
    const int repeat = std::max(1, std::getenv("QX_SUITE_REPEAT") ? std::atoi(std::getenv("QX_SUITE_REPEAT")) : 1);
    if (repeat > 1)
        printf("Times: the least of %d reads of each page by each reader\n", repeat);
    using Key = std::tuple<std::string, std::string, int, int>;
    // The key is part, kind, resolution and index into names. The map's order is the table's
    // order, so the readers of one group of pages stand on neighbouring rows.
    std::map<Key, Tally> tally;
    for (suite::Page &page : pages) {
        // A page without a Data Matrix symbol is also read by the Data Matrix
        // readers (kind dm-none): the time a reader takes to find nothing.
        suite::Page none;
        // Decided from the kind alone, so a page wanted neither for its own kind nor for dm-none
        // is skipped before its pixels are loaded.
        const bool readNone = baseKind(page.kind) != "dm" && listed("QX_SUITE_KINDS", "dm-none");
        if (!listed("QX_SUITE_KINDS", page.kind) && !readNone)
            continue;
        if (!suite::readPgm(page.path, page))
            continue;
        // The copy is made after readPgm so that it carries the pixels. Its expected texts are
        // cleared, so it adds no symbols to the tally and the row shows 0 expected.
        if (readNone) {
            none = page;
            none.kind = "dm-none";
            none.texts.clear();
        }
        // Converted once, outside the timed section, so the cost isn't charged to our readers. The
        // dm-none copy has the same pixels and shares it.
        const std::vector<uint8_t> dib = suite::dib8(page);
        for (suite::Page *read : {&page, &none}) {
            // An empty kind marks a copy that wasn't filled in. The page's own kind is tested
            // again because it may have been loaded for dm-none only: with QX_SUITE_KINDS=dm-none
            // a QR page is read just as its copy.
            if (read->kind.empty() || !listed("QX_SUITE_KINDS", read->kind))
                continue;
            suite::Page &p = *read;
            // The order must match names, since one index picks both the reader and its label.
            const std::function<std::vector<std::string>()> readers[] = {
                [&] { return ours.read(p, dib); }, [&] { return zxingRead(p); }, [&] { return zbarRead(p); },
                [&] { return libdmtxRead(p); }};
            for (int r = 0; r < 4; ++r) {
                // A "qr" page goes to readers 0, 1 and 2, a "dm" page to 0, 1 and 3, and "dm-none"
                // to 0 and 1. The last test is needed because baseKind turns "dm-none" into "dm",
                // which would let libdmtx in.
                const bool applies = r == 0 || r == 1 || (r == 2 && baseKind(p.kind) != "dm") ||
                                     (r == 3 && baseKind(p.kind) == "dm" && p.kind != "dm-none");
                if (!applies || !wanted(names[r]))
                    continue;
                // QX_SUITE_REPEAT=n reads each page n times and keeps the
                // shortest time: on a shared machine one reading's time is noise.
                std::vector<std::string> got;
                double ms = 0;
                for (int k = 0; k < repeat; ++k) {
                    const double t0 = threadMs();
                    // Each repeat replaces the texts, so the last reading is graded while the time
                    // kept is the shortest.
                    got = readers[r]();
                    const double took = threadMs() - t0;
                    // The first time is taken as it is, since ms starts at 0 and a minimum with
                    // that would stay 0. Times of 12, 9 and 11 ms give 9.
                    ms = k == 0 ? took : std::min(ms, took);
                }
                // A copy, because plain changes the expected texts for the peers and the next
                // reader needs them untouched. Our readers, at index 0, are graded with the
                // separators in place.
                suite::Page graded = p;
                if (r != 0) {
                    for (std::string &g : got)
                        g = plain(g);
                    for (std::string &t : graded.texts)
                        t = plain(t);
                }
                const suite::Outcome o = suite::grade(graded, got);
                // An entry first appears here, after a finished reading, and gets a time just
                // below, so no tally reaches the table without times.
                Tally &t = tally[Key{p.part, p.kind, p.dpi, r}];
                t.symbols += int(p.texts.size());
                t.read += o.read;
                t.misread += o.misread;
                t.ms.push_back(ms);
                if (o.misread) {
                    printf("misread by %s: %s", names[r], p.path.c_str());
                    if (std::getenv("QX_SUITE_VERBOSE"))
                        for (const std::string &g : got)
                            printf(" \"%s\"", g.c_str());
                    printf("\n");
                }
                if (std::getenv("QX_SUITE_VERBOSE") && o.read < int(p.texts.size()))
                    printf("missed by %s: %s (%.2f ms)\n", names[r], p.path.c_str(), ms);
                // atof turns a value that isn't a number into 0, which lists every page.
                if (std::getenv("QX_SUITE_SLOW") && ms >= std::atof(std::getenv("QX_SUITE_SLOW")))
                    printf("slow for %s: %s (%.2f ms)\n", names[r], p.path.c_str(), ms);
            }
        }
    }
    // The bounds our readers work within on a page (their own constants).
    printf("Stripex bounds: %d scan passes (rows, columns, at three phases of the stride), then rows and columns\n"
           "  slanted %.0f degrees either way at %d phases (after a read: the first only); a scan row is the mean of\n"
           "  a %.1f mm band of rows (8 bits and up), read in blocks holding steps of %d levels; a part that reads\n"
           "  nothing is read again with blurred narrow bars split out of its light runs;\n"
           "  the passes after the first each way only near the bar-like clusters that way's first pass crossed\n"
           "  (none: skipped), and once one reads, only near clusters outside the symbols read;\n"
           "  localisation only when none reads, only near clusters of 9 light-to-dark steps of 32 levels (%d\n"
           "  times the row's median step between neighbours if more), each within 10 mm of the last, on a scan\n"
           "  row: the cluster's columns and 3 mm either side, two scan strides above and below, the clusters with\n"
           "  the most steps first, at most %.0f %% of a page's pixels; at most %.0f %% of the pixels looked at kept as\n"
           "  edges (the strongest); localised areas read for at most %d threshold steps a page and until the\n"
           "  steps have binarised %.1f times the page's pixels; %zu symbols a page\n",
           stripex::bounds::SCAN_PASSES, stripex::bounds::SLANT_DEGREES, stripex::bounds::SLANT_PHASES,
           stripex::bounds::ROW_BAND_MM, stripex::bounds::ACTIVE_STEP,
           stripex::bounds::GATE_NOISE_STEPS,
           100 * stripex::bounds::LOCALISE_PIXEL_SHARE, 100 * stripex::bounds::EDGE_SHARE_CAP,
           stripex::bounds::MAX_THRESHOLD_STEPS_PER_PAGE, stripex::bounds::DECODE_CELL_SHARE,
           stripex::bounds::MAX_READINGS);
    // The figures come from the readers' own headers and follow a changed constant, but the
    // sentences around them are fixed text and must be kept in step by hand, along with the order
    // of the arguments.
    printf("Locator bounds (QR, Data Matrix): a page's edge planes labelled a row at a time, listing only\n"
           "  components as long as an edge; at most %zu components and %zu segments a plane, %zu squares,\n"
           "  %zu groups of three, %zu clock-track checks and %zu candidates a page; corners only of segments\n"
           "  whose near ends lie within the corner gap\n",
           dvkloc::kMaxComponentsPerPlane, dvkloc::kMaxSegmentsPerPlane, dvkloc::kMaxSquares, dvkloc::kMaxGroups,
           dvkloc::kMaxClockChecks, dvkloc::kMaxCandidates);
    printf("  (squares) blocks of print stand %d 256ths of the levels above the page's median block; at most %zu\n"
           "  places tested for the third finder pattern of two left out of every group\n"
           "QR reader bounds: a region on a symbol already read is not decoded; a place that gave no symbol\n"
           "  %d times is not decoded again; a region that gave none is decoded again at %d times its scale,\n"
           "  at most %d a page, if its slice is at most %.0f mm a side; at most %d binarisations of region\n"
           "  images a page, of at most %.0f times the page's pixels together (the first region at its own\n"
           "  scale: all its thresholds); squares from edges of %.1f mm\n",
           dvkloc::kTextureMargin, dvkloc::kMaxInferredFinders, QRCode::kMaxTriesOfAPlace, QRCode::kFineScale,
           QRCode::kMaxFinePasses, QRCode::kMaxFineRegionMm, QRCode::kMaxBinarisations, QRCode::kMaxBinarisedPages, dvkloc::kMinSquareEdgeMm);
    printf("Data Matrix reader bounds: at most %d locator searches a page (200 dpi; a 300-dpi page that gave\n"
           "  nothing, as scanned; a page that still gave nothing, lifted), each of at most %d regions; at most\n"
           "  %d module grids a region, each read at most at %d thresholds\n",
           dm::bounds::kSearchesPerPage, dm::bounds::kRegionsPerSearch, dm::bounds::kGridsPerRegion,
           dm::bounds::kThresholdsPerGrid);
    printf("%-8s %-9s %4s  %-10s %9s %8s %10s %10s\n", "part", "kind", "dpi", "reader", "read", "misread",
           "median ms", "worst ms");
    for (auto &[key, t] : tally) {
        // Sorted in place, so the worst time is the last and the median sits at half the count.
        // With an even count that is the upper of the middle two: for 1, 2, 3 and 4 ms, index 2
        // gives 3.
        std::sort(t.ms.begin(), t.ms.end());
        printf("%-8s %-9s %4d  %-10s %4d / %-3d %8d %10.2f %10.2f\n", std::get<0>(key).c_str(),
               std::get<1>(key).c_str(), std::get<2>(key), names[std::get<3>(key)], t.read, t.symbols, t.misread,
               t.ms[t.ms.size() / 2], t.ms.back());
    }
    return 0;
}
