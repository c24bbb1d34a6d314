// The library-wide debug trace and its picture dumps.
#include "QRCodeReader.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>

namespace QRCode {

// Writes a call's debug output: text lines to one trace file, and numbered BMP pictures into the
// same folder. setEnv takes the switch and the folder from the module state and replaces any trace
// still open; with the switch off, nothing is written. saveMatrix with asBase 1 has to come before
// marks and lines, because overlay starts each new picture from a copy of that one. File names are
// built from imageNo and stepNo, so these decide which drawings share a picture.
void Tracer::setEnv(const char *name)
{
    ModuleState &s = state();
    enabled = s.debugEnabled;
    folder = s.callFolder;
    imageNo = stepNo = 0;
    delete trace_;
    trace_ = nullptr;
    if (enabled) {
        trace_ = new cFileTrace((folder + "/" + name).c_str());
        trace_->setFlush(true);
    }
}

// Clearing baseBitmap keeps later marks off this call's picture, since setEnv leaves that path as
// it is.
void Tracer::reset()
{
    delete trace_;
    trace_ = nullptr;
    folder.clear();
    baseBitmap.clear();
    enabled = false;
    imageNo = stepNo = 0;
}

void Tracer::print(const char *format, ...)
{
    if (!enabled || !trace_)
        return;
    char line[kTraceLineMax + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);  // a longer line is cut
    va_end(args);
    // The finished line is passed as an argument, so a percent sign in it is not read as a format
    // again.
    trace_->write("%s", line);
}

void Tracer::write(const std::string &text)
{
    if (!enabled || !trace_)
        return;
    trace_->write("%s", text.c_str());
}

void Tracer::saveBitmap(const void *dib, const char *suffix)
{
    if (!enabled)
        return;
    char name[64];
    snprintf(name, sizeof name, "/_%04d_%02d_%s.bmp", imageNo, stepNo, suffix);
    IMGWriteBMP((folder + name).c_str(), dib);
}

void Tracer::saveMatrix(const Bitmap &matrix, int asBase)
{
    if (!enabled || matrix.empty())
        return;
    std::string text = "matrix " + toString(matrix.cols) + " X " + toString(matrix.rows) + "\n";
    for (int r = 0; r < matrix.rows; ++r) {
        // A light module (1) prints as a dot and a dark one (0) as X, one text line per matrix
        // row.
        for (int c = 0; c < matrix.cols; ++c)
            text += matrix(r, c) ? '.' : 'X';
        text += '\n';
    }
    write(text);
    char name[64];
    // The suffix keeps a sampled matrix from overwriting the base of the same step: image 2, step
    // 1 gives qrcBitmap_0002_01.bmp for the base and qrcBitmap_0002_01_matrix.bmp otherwise.
    snprintf(name, sizeof name, asBase == 1 ? "/qrcBitmap_%04d_%02d.bmp" : "/qrcBitmap_%04d_%02d_matrix.bmp", imageNo,
             stepNo);
    const std::string path = folder + name;
    if (asBase == 1)
        baseBitmap = path;
    write("saved to " + path + "\n\n");
    WorkImage *w = IMGCreateWorkImage(8, matrix.cols, matrix.rows, 7874, 7874);
    if (!w)
        return;
    for (int r = 0; r < matrix.rows; ++r)
        for (int c = 0; c < matrix.cols; ++c)
            IMGSetWorkPixel(w, c, r, matrix(r, c) ? 0xFFFFFFu : 0u);
    void *dib = IMGCreateDIB(matrix.cols, matrix.rows, 8, 7874, 7874);
    if (dib && IMGWorkImageToDIB(dib, w))
        IMGWriteBMP(path.c_str(), dib);
    IMGFreeDIB(dib);
    IMGFreeWorkImage(w);
}

namespace {

// Kinds without a name of their own share "details", so within one image and step their marks
// gather on one picture.
const char *tagOf(int kind)
{
    switch (kind) {
    case 1: return "finder_pattern";
    case 2: return "alignment_pattern";
    case 3: return "sampling_grid";
    case 6: return "proiect_pt";
    default: return "details";
    }
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool Tracer::overlay(const std::string &target, const std::vector<Point> *points, uint32_t colour,
                     const std::vector<Line> *lines)
{
    if (baseBitmap.empty() || !exists(baseBitmap))
        return false;
    // Only the first drawing copies the base; later ones with the same name find the target and
    // add to what is already on it.
    if (!exists(target)) {
        void *base = IMGReadBMP(baseBitmap.c_str());
        if (!base)
            return false;
        IMGWriteBMP(target.c_str(), base);
        IMGFreeDIB(base);
    }
    void *dib = IMGReadBMP(target.c_str());
    WorkImage *w = dib ? IMGWorkImageFromDIB(dib) : nullptr;
    // The work image is drawn on after this free, so it must hold its own pixels.
    IMGFreeDIB(dib);
    if (!w)
        return false;
    if (points)
        for (const Point &p : *points)
            IMGSetWorkPixel(w, p.x, p.y, colour);
    if (lines)
        for (const Line &l : *lines)
            IMGDrawLine(w, l.x1, l.x2, l.y1, l.y2);
    void *out = IMGCreateDIB(w->header.biWidth, w->header.biHeight, w->header.biBitCount, w->header.biXPelsPerMeter,
                             w->header.biYPelsPerMeter);
    if (out && IMGWorkImageToDIB(out, w))
        IMGWriteBMP(target.c_str(), out);
    IMGFreeDIB(out);
    IMGFreeWorkImage(w);
    return true;
}

// Each call reads and rewrites the whole BMP, so several points are cheaper in one markPoints
// call.
void Tracer::markPoint(const Point &point, uint32_t colour, int kind) { markPoints({point}, colour, kind); }

void Tracer::markPoints(const std::vector<Point> &points, uint32_t colour, int kind)
{
    if (!enabled)
        return;
    char name[96];
    snprintf(name, sizeof name, "/qrcBitmap_%04d_%02d_%s.bmp", imageNo, stepNo, tagOf(kind));
    overlay(folder + name, &points, colour, nullptr);
}

void Tracer::drawLines(const std::vector<Line> &lines, int kind)
{
    if (!enabled)
        return;
    char name[96];
    snprintf(name, sizeof name, "/qrcBitmap_%04d_%02d_%s.bmp", imageNo, stepNo, tagOf(kind));
    overlay(folder + name, nullptr, 0, &lines);
}

// Gives each area its own picture by adding its two indices to the name: kind 3 in area 1, 0 ends
// in sampling_grid_10.bmp.
void Tracer::drawAreaLines(int areaX, int areaY, const std::vector<Line> &lines, int kind)
{
    if (!enabled)
        return;
    char name[112];
    snprintf(name, sizeof name, "/qrcBitmap_%04d_%02d_%s_%01d%01d.bmp", imageNo, stepNo, tagOf(kind), areaX, areaY);
    overlay(folder + name, nullptr, 0, &lines);
}

}  // namespace QRCode
