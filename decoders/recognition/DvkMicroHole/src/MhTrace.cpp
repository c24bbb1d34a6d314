// Trace files of a document instance and of each read.
#include "DvkMicroHole.h"
#include "MhInternal.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace mh {

namespace {

// Little-endian writer that stops at the first failed write.
struct Out {
    // Owned by this object and closed by its destructor. A copy would close the same file twice,
    // so the helpers take Out by reference.
    FILE *f = nullptr;
    bool ok = true;
    explicit Out(const std::string &path) : f(std::fopen(path.c_str(), "wb")) { ok = f != nullptr; }
    ~Out() {
        if (f) std::fclose(f);
    }
    // After a failed open or write ok stays false and later calls do nothing, so a broken file
    // ends early instead of having a gap. A length of zero leaves ok as it is.
    void bytes(const void *p, size_t n) {
        if (ok && n) ok = std::fwrite(p, 1, n, f) == n;
    }
    // Shifts the bytes out one by one, so the file does not depend on the byte order of the host.
    void i32(int32_t v) {
        uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
        bytes(b, 4);
    }
    // Writes the bit pattern of the float, not a rounded value; memcpy avoids reading it through a
    // pointer of another type.
    void f32(float v) {
        int32_t i;
        std::memcpy(&i, &v, 4);
        i32(i);
    }
    void u8(uint8_t v) { bytes(&v, 1); }
};

// Document 7 in folder /tmp/t gives "/tmp/t/F00007_". Five digits are a minimum width, so larger
// numbers simply make the name longer.
std::string prefix(const char *folder, int32_t doc) {
    char buf[PATH_MAX + 32];
    std::snprintf(buf, sizeof buf, "%s/F%05d_", folder, doc);
    return buf;
}

// Adds the read number, so the files of a read stand beside those of its document: document 7,
// read 12 gives "F00007_C00012_".
std::string prefix(const char *folder, int32_t doc, int32_t read) {
    char buf[PATH_MAX + 32];
    std::snprintf(buf, sizeof buf, "%s/F%05d_C%05d_", folder, doc, read);
    return buf;
}

// Writes every slot of both arrays, used or not, so the block has a fixed length and what follows
// stays at a fixed offset. The counts before each array tell which slots hold runs.
void put_pattern(Out &o, const MhPatternRecord &p) {
    o.i32(p.threshold);
    o.i32(p.lightCount);
    for (const auto &s : p.light) o.i32(s[0]), o.i32(s[1]);
    o.i32(p.darkCount);
    for (const auto &s : p.dark) o.i32(s[0]), o.i32(s[1]);
}

// Goes field by field because the order here is the file's layout; changing it breaks readers of
// existing traces. The three bytes after cornerFlag fill it up to four.
void put_reference(Out &o, const MhReferenceSystem &r) {
    for (float v : {r.u1[0], r.u1[1], r.u2[0], r.u2[1], r.o[0], r.o[1]}) o.f32(v);
    o.u8(r.cornerFlag);
    o.bytes(r.zero, 3);
    for (int32_t v : {r.applyMode, r.originX, r.originY, r.cornerSelector}) o.i32(v);
    o.f32(r.angleA);
    o.f32(r.angleB);
    for (int32_t v : {r.width, r.height, r.pairFlag, r.corner1[0], r.corner1[1], r.corner2[0], r.corner2[1]}) o.i32(v);
    for (float v : r.transform) o.f32(v);
    o.i32(r.transformKind);
}

// Thirteen values of four bytes, 52 bytes in all, integers and floats mixed in this fixed order.
void put_criteria(Out &o, const MhCriteria &c) {
    for (int32_t v : {c.mode, c.bitCount, c.side, c.method}) o.i32(v);
    for (float v : {c.minScore, c.darkFraction, c.foundFraction}) o.f32(v);
    o.i32(c.contrast);
    for (float v : {c.scaleTolerance, c.minCorrelation, c.meanTolerance, c.deviationTolerance, c.maxDistanceMm})
        o.f32(v);
}

// An empty list is its count alone, four bytes, and a reader must stop there. Otherwise the means
// follow, then 16 bytes for each hole and 36 for each candidate; the loops go by the vectors' own
// sizes, which are not written.
void put_holes(Out &o, const HoleList &l) {
    o.i32(l.count);
    if (l.count < 1) return;
    o.i32(l.meanW);
    o.i32(l.meanB);
    for (const MhHoleRecord &h : l.holes) {
        o.i32(h.grey), o.i32(h.x), o.i32(h.y), o.u8(h.cls);
        const uint8_t pad[3] = {};
        o.bytes(pad, 3);
    }
    for (const MhHoleCandidate &h : l.candidates) {
        for (float v : {h.meanBox, h.deviationBox, h.meanTemplate, h.deviationTemplate}) o.f32(v);
        for (int32_t v : {h.x0, h.x1, h.y0, h.y1}) o.i32(v);
        o.f32(h.correlation);
    }
}

// Takes 20 bytes for each box. The callers pass the text length plus one, so the box after the
// last character is written too; the cap of 256 is the size of the box arrays.
void put_boxes(Out &o, const TextInfo *boxes, size_t n) {
    for (size_t k = 0; k < n && k < 256; ++k) {
        o.i32(boxes[k].yi), o.i32(boxes[k].yf), o.i32(boxes[k].xi), o.i32(boxes[k].xf);
        o.bytes(&boxes[k].chr, 1);
        o.bytes(boxes[k].unused, 3);
    }
}

const char *method_name(int32_t m) {
    switch (m) {
    case MH_HOLES_AREA_METHOD: return "MH_HOLES_AREA_METHOD";
    case MH_HOLES_RECOGNITION_METHOD: return "MH_HOLES_RECOGNITION_METHOD";
    case MH_CHARS_MATCHING_METHOD: return "MH_CHARS_MATCHING_METHOD";
    default: return "UNKNOWN";
    }
}

// Any mode but 0 is shown as 300 dpi.
const char *res_name(int32_t mode) { return mode == 0 ? "200DPI" : "300DPI"; }

void print_rect(FILE *f, const char *indent, const MhRect &r) {
    std::fprintf(f, "%s<region>: [x=%d, y=%d, width=%d, height=%d]\n", indent, r.x, r.y, r.width, r.height);
}

} // namespace

// Writes a binary and a text file for the document. They are opened independently, so one can
// exist without the other. The folder is not created here: when it is missing both opens fail and
// nothing is written, without any report to the caller.
void mh_trace_doc(const char *folder, const MhDocProcInstance &doc) {
    const std::string pre = prefix(folder, doc.docNumber);
    {
        // The inner scope closes the binary file before the text file is opened.
        Out o(pre + "trace.bin");
        o.bytes(MH_LIBRARY_VERSION, sizeof MH_LIBRARY_VERSION);
        for (int32_t v : {doc.mode, doc.bitCount, doc.patternSide, doc.defaultMethod}) o.i32(v);
        o.u8(doc.patternPresent);
        o.i32(doc.docNumber);
        put_pattern(o, doc.pattern);
        put_reference(o, doc.refFront);
        put_reference(o, doc.refBack);
    }
    FILE *f = std::fopen((pre + "trace.txt").c_str(), "w");
    if (!f) return;
    std::fprintf(f, "<library version>: DvkMicroHole.dll %s\n\n<input bitmap>:\n", MH_LIBRARY_VERSION);
    std::fprintf(f, "   resolution = %s\n   bitCount = %d\n\n<system>:\n", res_name(doc.mode), doc.bitCount);
    const MhReferenceSystem *refs[2] = {&doc.refFront, &doc.refBack};
    for (int s = 0; s < 2; ++s) {
        const MhReferenceSystem &r = *refs[s];
        std::fprintf(f, "   <%s>:\n", s == 0 ? "front" : "back");
        std::fprintf(f, "      u1 = [%f, %f]\n", r.u1[0], r.u1[1]);
        std::fprintf(f, "      u2 = [%f, %f]\n", r.u2[0], r.u2[1]);
        std::fprintf(f, "      o  = [%f, %f]\n", r.o[0], r.o[1]);
    }
    std::fprintf(f, "\n");
    if (doc.patternPresent) std::fprintf(f, "<pattern side>: %s\n", doc.patternSide == 0 ? "FRONT" : "BACK");
    else std::fprintf(f, "PATTERN NOT PRESENT\n");
    std::fclose(f);
}

// Works like mh_trace_doc for one read. The textRead byte tells a reader which of two layouts
// follows: texts, boxes and character results, or a single region with its holes.
void mh_trace_read(const char *folder, const MhDocReadInstance &read) {
    const std::string pre = prefix(folder, read.docNumber, read.readNumber);
    {
        Out o(pre + "trace.bin");
        o.bytes(MH_LIBRARY_VERSION, sizeof MH_LIBRARY_VERSION);
        o.i32(read.readNumber);
        o.i32(read.docNumber);
        put_criteria(o, read.criteria);
        o.u8(read.authentic);
        o.u8(read.textRead);
        if (read.textRead) {
            o.f32(read.score);
            for (const MhRect *r : {&read.frontRect, &read.backRect}) o.i32(r->x), o.i32(r->y), o.i32(r->width), o.i32(r->height);
            o.bytes(read.frontText, 256);
            o.bytes(read.backText, 256);
            // Both texts must be zero-terminated within their 256 bytes, or strlen runs past them.
            const size_t n = std::strlen(read.frontText), m = std::strlen(read.backText);
            put_boxes(o, read.frontBoxes, n + 1);
            put_boxes(o, read.backBoxes, m + 1);
            // Results belong to the side that was judged, so their number follows the back text
            // for side 1 and the front text otherwise.
            const size_t limit = read.criteria.side == 1 ? m : n;
            for (size_t i = 0; i < limit && i < 256; ++i) {
                const CharResult none{};
                // A character without a result gets an empty entry of 13 bytes (flag, zero count,
                // distance, nearest), so the number of entries equals the text length even when
                // the evaluation ended early.
                const CharResult &r = i < read.results.size() ? read.results[i] : none;
                o.u8(r.genuine);
                put_holes(o, r.list);
                o.f32(r.distance);
                o.i32(r.nearest);
            }
        } else {
            const MhRect &r = read.regionRect;
            o.i32(r.x), o.i32(r.y), o.i32(r.width), o.i32(r.height);
            put_holes(o, read.regionList);
        }
    }
    FILE *f = std::fopen((pre + "trace.txt").c_str(), "w");
    if (!f) return;
    // The text file only sums up the read; boxes, holes and character results are found in the
    // binary file alone.
    const MhCriteria &c = read.criteria;
    std::fprintf(f, "<version DvkMicroHole.dll>: %s\n\n<criteria>:\n", MH_LIBRARY_VERSION);
    std::fprintf(f, "   mode = %s\n   bitCount = %d\n   side = %s\n   method = %s\n\n", res_name(c.mode), c.bitCount,
                 c.side == 0 ? "FRONT" : "BACK", method_name(c.method));
    std::fprintf(f, "<authentic>: %s\n\n", read.authentic ? "YES" : "NO");
    if (read.textRead) {
        std::fprintf(f, "<score>: %f\n\n<front>:\n", read.score);
        print_rect(f, "   ", read.frontRect);
        std::fprintf(f, "   <text>  : %s\n\n<back>:\n", read.frontText);
        print_rect(f, "   ", read.backRect);
        std::fprintf(f, "   <text>  : %s\n", read.backText);
    } else {
        print_rect(f, "", read.regionRect);
    }
    std::fclose(f);
}

} // namespace mh
