// Symbol matrices from the Debian tools and the cheques they are printed on.
#include "SymbolFixtures.h"

#include "SimDocument.h"
#include "imagelayer/DvkImageLayer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace qxfix {

// ---- outside tools -------------------------------------------------------------

bool runTool(const std::vector<std::string> &argv, const std::string &input, std::string &output)
{
    // The tool runs in a forked child joined by two pipes, one feeding its standard input and one
    // carrying its standard output back. Success needs the whole input written, a normal exit and
    // status 0.
    int in[2], out[2];
    if (argv.empty() || pipe(in) != 0)
        return false;
    if (pipe(out) != 0) {
        close(in[0]), close(in[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    // In the child the pipe ends become descriptors 0 and 1, and then the four originals are
    // closed. A leftover copy of the input pipe's write end would keep the tool from seeing end of
    // input.
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        // The pointers refer to the strings in argv, which stay alive until execvp replaces the
        // process. The list must end with a null pointer.
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit leaves without flushing the stdio buffers copied
        // from the parent, and the non-zero status makes runTool return false.
        _exit(127);
    }
    close(in[0]);
    // While the parent holds this write end, the read loop below would not see end of file, even
    // after the tool has exited.
    close(out[1]);
    // Inputs are a few hundred bytes: the pipe holds them.
    const bool wrote = write(in[1], input.data(), input.size()) == ssize_t(input.size());
    // Closing the write end is what tells the tool that its input is complete.
    close(in[1]);
    output.clear();
    char buf[4096];
    ssize_t n;
    // The output is drained before waitpid, since a tool blocked on a full pipe would not exit and
    // both sides would wait for each other.
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        output.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return wrote && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Blank lines are kept as empty strings, because fromArt needs them as light rows. A final newline
// adds no extra entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// Two characters a module: a mark for dark, a blank for light.
std::string fromArt(const std::vector<std::string> &rows, size_t skip, char mark, Matrix &m)
{
    // Blank rows before the first and after the last marked row are margin;
    // a blank row between them is a row of the symbol (a QR Code row can be
    // all light).
    size_t first = rows.size(), last = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(mark) != std::string::npos) {
            first = std::min(first, i);
            last = i;
        }
    if (first == rows.size())
        return "no modules in the tool's output";
    // A row no longer than the skipped margin becomes an empty string. It still counts as a row
    // and reads as all light.
    std::vector<std::string> used;
    for (size_t i = first; i <= last; ++i)
        used.push_back(rows[i].size() > skip ? rows[i].substr(skip) : std::string());
    // Rounding up covers a row whose last pair has lost its second character: 41 characters still
    // make 21 modules.
    size_t width = 0;
    for (const auto &r : used)
        width = std::max(width, (r.size() + 1) / 2);
    m.width = int(width);
    m.height = int(used.size());
    m.dark.assign(width * used.size(), 0);
    // The first character of each pair decides the module. The length test comes before the index,
    // so modules past the end of a short row are light.
    for (size_t y = 0; y < used.size(); ++y)
        for (size_t x = 0; x < width; ++x)
            m.dark[y * width + x] = 2 * x < used[y].size() && used[y][2 * x] == mark;
    return "";
}

}  // namespace

// The text goes through standard input. With version 0 or less no -v is passed and qrencode picks
// the version itself. The margin is set to 0, so fromArt skips no characters.
std::string qrencodeMatrix(const std::string &text, char level, int version, Matrix &m)
{
    std::vector<std::string> argv = {"qrencode", "-t", "ASCII", "-m", "0", "-l", std::string(1, level)};
    if (version > 0)
        argv.insert(argv.end(), {"-v", std::to_string(version)});
    std::string out;
    if (!runTool(argv, text, out))
        return "qrencode failed";
    return fromArt(lines(out), 0, '#', m);
}

// The size is given as rows x columns, so "8x18" yields a matrix 18 wide and 8 high. A text too
// long for the size comes back as an error, with m untouched.
std::string dmtxwriteMatrix(const std::string &text, const std::string &size, Matrix &m)
{
    // The preview indents every row by one margin module (two characters per
    // module, margin 1 module of 2 characters each side shown as 4 blanks).
    std::string out;
    if (!runTool({"dmtxwrite", "-p", "-m", "1", "-d", "1", "-s", size}, text, out))
        return "dmtxwrite failed";
    return fromArt(lines(out), 4, 'X', m);
}

std::string matrixFromZintDump(const std::string &dump, Matrix &m)
{
    // The row count gives the side of the square, so empty lines must go first or they would
    // enlarge the symbol.
    std::vector<std::string> rows;
    for (const auto &l : lines(dump))
        if (!l.empty())
            rows.push_back(l);
    if (rows.empty())
        return "no rows from zint";
    // Hex digits, four modules each; the symbols asked for are square.
    m.width = m.height = int(rows.size());
    m.dark.assign(size_t(m.width) * size_t(m.height), 0);
    for (int y = 0; y < m.height; ++y) {
        int x = 0;
        for (char c : rows[size_t(y)]) {
            if (!isxdigit(static_cast<unsigned char>(c)))
                continue;
            const int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
            // Bits are taken from the highest down, so 'A' gives 1, 0, 1, 0. The test on x drops
            // the padding of the last digit: a row of 10 modules takes three digits, 12 bits, and
            // the last two are ignored.
            for (int b = 3; b >= 0 && x < m.width; --b, ++x)
                m.dark[size_t(y) * size_t(m.width) + size_t(x)] = (v >> b) & 1;
        }
    }
    return "";
}

std::string zintMatrix(int symbology, const std::string &text, Matrix &m)
{
    std::string out;
    // The option and the text form a single argument, so a text that starts with a dash is not
    // taken for another option, and spaces need no quoting.
    if (!runTool({"zint", "-b", std::to_string(symbology), "--dump", "--data=" + text}, "", out))
        return "zint failed";
    return matrixFromZintDump(out, m);
}

std::string zintLinear(int symbology, const std::string &text, Matrix &m)
{
    std::string out;
    if (!runTool({"zint", "-b", std::to_string(symbology), "--dump", "--data=" + text}, "", out))
        return "zint failed";
    std::vector<uint8_t> bits;
    // Only the first line of the dump is used. The conditional yields a string of its own, so the
    // loop does not walk a line of a vector that is already destroyed.
    for (char c : lines(out).empty() ? std::string() : lines(out).front()) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            continue;
        const int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
        for (int b = 3; b >= 0; --b)
            bits.push_back((v >> b) & 1);
    }
    // The dump pads the last hex digit; a linear symbol ends with a bar.
    while (!bits.empty() && !bits.back())
        bits.pop_back();
    if (bits.empty())
        return "no bars from zint";
    m.width = int(bits.size());
    m.height = 1;
    m.dark = bits;
    return "";
}

// ---- the cheque ------------------------------------------------------------------

namespace {

// With these levels, noise of up to 23 shifts ink and paper either way without reaching the clamp
// at 0 or 255.
constexpr uint8_t kInk = 24;
constexpr uint8_t kPaper = 232;
constexpr double kMmPerInch = 25.4;

struct Page {
    int width = 0, height = 0;  // rows from the top, as seen
    std::vector<uint8_t> px;
    uint8_t &at(int x, int y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

// The simulator's cheque front at 300 dpi, then boxed down to the target.
Page background(const ChequeSpec &spec)
{
    qxsim::DocumentSpec doc;
    doc.seed = spec.seed;
    doc.background = spec.background;
    const qxsim::DocumentImage img = qxsim::renderDocument(doc);
    Page src;
    src.width = img.lines;
    src.height = qxsim::kLinePixels;
    src.px.resize(size_t(src.width) * size_t(src.height));
    // The simulator stores the picture column by column, each from the bottom up, so k is flipped
    // to make row 0 the top. A blank page still takes its size from the rendered document.
    for (int x = 0; x < src.width; ++x)
        for (int k = 0; k < src.height; ++k)
            src.at(x, src.height - 1 - k) = spec.blank ? 255 : img.front[size_t(x) * qxsim::kLinePixels + size_t(k)];
    if (spec.dpi == qxsim::kDpi)
        return src;
    const double s = double(spec.dpi) / qxsim::kDpi;
    Page dst;
    dst.width = int(std::lround(src.width * s));
    dst.height = int(std::lround(src.height * s));
    dst.px.resize(size_t(dst.width) * size_t(dst.height));
    for (int y = 0; y < dst.height; ++y)
        for (int x = 0; x < dst.width; ++x) {
            // Each target pixel averages the source box it covers, at least one pixel wide and
            // high. At 100 dpi from 300, x = 1 covers source columns 3 to 5, so nine pixels are
            // averaged.
            const int x0 = int(x / s), x1 = std::max(x0 + 1, std::min(src.width, int((x + 1) / s)));
            const int y0 = int(y / s), y1 = std::max(y0 + 1, std::min(src.height, int((y + 1) / s)));
            int sum = 0, n = 0;
            for (int yy = y0; yy < y1 && yy < src.height; ++yy)
                for (int xx = x0; xx < x1 && xx < src.width; ++xx, ++n)
                    sum += src.at(xx, yy);
            // A box that falls wholly past the source's edge has no pixels and becomes white.
            dst.at(x, y) = uint8_t(n ? sum / n : 255);
        }
    return dst;
}

// 0 light, 1 dark, -1 outside the symbol and its quiet zone, at module
// coordinates (u right, v down from the symbol's top-left corner).
int moduleAt(const Symbol &s, double u, double v)
{
    const Matrix &m = s.matrix;
    // A symbol with a bar height gets its quiet zone only to the left and right, so the background
    // shows right up to the ends of the bars.
    const double q = s.quietModules, qv = s.barHeightMm > 0 ? 0 : q;
    if (u < -q || v < -qv || u >= m.width + q || v >= m.height + qv)
        return -1;
    if (s.finderScale != 1.0) {
        // A finder pattern of 7 x scale modules anchored at the top-right corner.
        const double size = 7 * s.finderScale;
        // Position inside the enlarged pattern, scaled back to its 7 x 7 modules. With scale 1.5
        // on a 21-module symbol the pattern starts at u = 10.5, so u = 12.25, v = 3 gives fu =
        // 1.17, fv = 2.
        const double fu = (u - (m.width - size)) / s.finderScale, fv = v / s.finderScale;
        if (u >= m.width - size && v < size && fu >= 0 && fv >= 0 && fu < 7 && fv < 7) {
            // The ring is the distance to the nearest edge: 0 is the dark frame, 1 the light ring,
            // 2 and 3 the dark centre. The example above falls in ring 1 and is light.
            const int ring = int(std::min(std::min(fu, fv), std::min(7 - fu, 7 - fv)));
            return ring == 1 ? 0 : 1;
        }
        if (u >= m.width - size - 1 && v < size + 1 && u < m.width && v >= 0)
            return 0;  // its separator
    }
    if (u < 0 || v < 0 || u >= m.width || v >= m.height)
        return 0;
    // Truncation equals rounding down only because negative values have already returned; -0.4
    // would otherwise land in module 0.
    const int x = int(u), y = int(v);
    if (s.smudgeClockTracks && s.kind == Kind::DataMatrix && (y == 0 || x == m.width - 1))
        return 1;
    return m.at(x, y) ? 1 : 0;
}

// Each page pixel is mapped back into the symbol and sampled there, so rotation and keystone leave
// no gaps. The corners are then mapped forwards with the same geometry, and the two mappings must
// stay exact inverses.
void printSymbol(Page &page, const Symbol &s, int dpi, Placed &placed)
{
    const double pxPerMm = dpi / kMmPerInch;
    const double mod = s.moduleMm * pxPerMm;
    // Rows of a linear symbol are its bars' height.
    const double modV = s.barHeightMm > 0 ? s.barHeightMm * pxPerMm / s.matrix.height : mod;
    const double cx = s.centreXmm * pxPerMm, cy = s.centreYmm * pxPerMm;
    const double a = s.angleDeg * M_PI / 180.0;
    // Page y runs down, so a turn counter-clockwise as seen is -a here.
    const double ca = std::cos(-a), sa = std::sin(-a);
    const double hw = s.matrix.width / 2.0, hh = s.matrix.height / 2.0;
    // Perspective: a row's width grows linearly from the top edge to the bottom one.
    auto widen = [&](double v) { return 1.0 + s.keystone * (v / s.matrix.height - 0.5); };
    auto toPage = [&](double u, double v, double &x, double &y) {
        const double du = (u - hw) * mod * widen(v), dv = (v - hh) * modV;
        x = cx + du * ca - dv * sa;
        y = cy + du * sa + dv * ca;
    };
    // Half the symbol's diagonal plus the quiet zone and two modules of slack, good for any angle.
    // The box around it is clipped to the page, so a symbol may hang over the edge.
    const double reach = std::hypot(hw * mod * (1 + std::abs(s.keystone)), hh * modV) + (s.quietModules + 2) * mod;
    const int x0 = std::max(0, int(cx - reach)), x1 = std::min(page.width - 1, int(cx + reach));
    const int y0 = std::max(0, int(cy - reach)), y1 = std::min(page.height - 1, int(cy + reach));
    constexpr int kSub = 4;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            int dark = 0, light = 0;
            for (int j = 0; j < kSub; ++j)
                for (int i = 0; i < kSub; ++i) {
                    const double px = x + (i + 0.5) / kSub - cx, py = y + (j + 0.5) / kSub - cy;
                    // v has to be found first, because the width that u is divided by depends on
                    // it.
                    const double v = (-px * sa + py * ca) / modV + hh;
                    const double u = (px * ca + py * sa) / mod / widen(v) + hw;
                    const int m = moduleAt(s, u, v);
                    dark += m == 1;
                    light += m == 0;
                }
            if (dark + light == 0)
                continue;
            // Samples outside the symbol keep the page's own level. With 4 dark, 8 light and 4
            // outside over a level of 200, the pixel becomes (96 + 1856 + 800) / 16 = 172.
            const int rest = kSub * kSub - dark - light;
            page.at(x, y) = uint8_t((dark * kInk + light * kPaper + rest * page.at(x, y)) / (kSub * kSub));
        }
    placed.kind = s.kind;
    placed.text = s.text;
    placed.modulePx = mod;
    const double cu[4] = {0, double(s.matrix.width), double(s.matrix.width), 0};
    const double cv[4] = {0, 0, double(s.matrix.height), double(s.matrix.height)};
    for (int i = 0; i < 4; ++i) {
        double x, y;
        toPage(cu[i], cv[i], x, y);
        placed.corners[i][0] = x;
        // These are continuous edge positions, so the flip has no -1, unlike the flip of pixel
        // indices in buildCheque.
        placed.corners[i][1] = page.height - y;  // storage rows count from the bottom
    }
}

void blur(Page &p, double sigma)
{
    if (sigma <= 0)
        return;
    // Three sigmas each side: sigma 0.8 gives r = 3 and seven weights. Dividing by their sum keeps
    // flat areas at their level.
    const int r = int(std::ceil(3 * sigma));
    std::vector<double> k(size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
    for (auto &v : k)
        v /= sum;
    // The rows are blurred into doubles and the columns from there, so rounding happens once.
    // Positions past an edge repeat the edge pixel.
    std::vector<double> tmp(p.px.size());
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double acc = 0;
            for (int i = -r; i <= r; ++i)
                acc += k[size_t(i + r)] * p.at(std::clamp(x + i, 0, p.width - 1), y);
            tmp[size_t(y) * size_t(p.width) + size_t(x)] = acc;
        }
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double acc = 0;
            for (int i = -r; i <= r; ++i)
                acc += k[size_t(i + r)] * tmp[size_t(std::clamp(y + i, 0, p.height - 1)) * size_t(p.width) + size_t(x)];
            p.at(x, y) = uint8_t(std::clamp(std::lround(acc), 0L, 255L));
        }
}

}  // namespace

Fixture buildCheque(const ChequeSpec &spec)
{
    Fixture f;
    Page page = background(spec);
    // Symbols are printed in order, so a later one covers an earlier one where they overlap, quiet
    // zone included.
    for (const Symbol &s : spec.symbols) {
        Placed p{};
        printSymbol(page, s, spec.dpi, p);
        f.placed.push_back(p);
    }
    // Blur follows printing so that ink and background soften together, and noise follows blur so
    // that it is not smoothed away.
    blur(page, spec.blurSigmaPx);
    if (spec.noise > 0) {
        std::mt19937 rng(spec.seed * 7919u + 3u);
        std::uniform_int_distribution<int> d(-spec.noise, spec.noise);
        for (auto &v : page.px)
            v = uint8_t(std::clamp(int(v) + d(rng), 0, 255));
    }
    // Pixels per metre: 200 dpi gives 7874.
    const int32_t ppm = int32_t(std::lround(spec.dpi / 0.0254));
    void *dib = IMGCreateDIB(page.width, page.height, spec.depth, ppm, ppm);
    // The fixture then has its placements but an empty dib, which writeFixture refuses.
    if (!dib)
        return f;
    const int32_t stride = IMGRowStride(spec.depth, page.width);
    uint8_t *bits = static_cast<uint8_t *>(dib) + IMGBitsOffset(spec.depth);
    for (int y = 0; y < page.height; ++y) {
        uint8_t *row = bits + size_t(y) * size_t(stride);
        for (int x = 0; x < page.width; ++x) {
            const uint8_t g = page.at(x, page.height - 1 - y);
            switch (spec.depth) {
            case 1: IMGSetBit(row, 0, x, 0, g >= 128); break;
            // Two pixels share a byte, the even column in the high half. Each write keeps the
            // other half, and only the top four bits of the level survive: 232 becomes 14.
            case 4: row[x / 2] = uint8_t(x % 2 ? (row[x / 2] & 0xF0) | (g >> 4) : (row[x / 2] & 0x0F) | (g & 0xF0)); break;
            case 8: row[x] = g; break;
            default: {
                // A faint tint, so that colour pixels are not grey ones.
                uint8_t *p = row + x * (spec.depth / 8);
                // DIB order is blue, green, red. A level of 232 becomes 237, 232, 226, and the
                // limit stops blue from wrapping above 249.
                p[0] = uint8_t(std::min(255, g * 262 / 256));
                p[1] = g;
                p[2] = uint8_t(g * 250 / 256);
                if (spec.depth == 32)
                    p[3] = 0xFF;
            }
            }
        }
    }
    // The fixture takes its own copy, so the library's block can be freed at once.
    f.dib.assign(static_cast<uint8_t *>(dib), static_cast<uint8_t *>(dib) + IMGDibBytes(dib));
    IMGFreeDIB(dib);
    return f;
}

bool writeFixture(const std::string &folder, const std::string &name, const Fixture &f)
{
    if (f.dib.empty() || !IMGWriteBMP((folder + "/" + name + ".bmp").c_str(), f.dib.data()))
        return false;
    std::ofstream out(folder + "/" + name + ".txt");
    // The default of six digits would cut the fraction of large coordinates.
    out.precision(10);
    for (const Placed &p : f.placed) {
        out << (p.kind == Kind::QR ? "qr" : p.kind == Kind::DataMatrix ? "dm" : "1d") << ' ' << p.modulePx;
        for (const auto &c : p.corners)
            out << ' ' << c[0] << ' ' << c[1];
        // The text comes last because it may hold blanks; readPlaced takes the rest of the line as
        // text.
        out << ' ' << p.text << '\n';
    }
    return bool(out);
}

bool readPlaced(const std::string &txtPath, std::vector<Placed> &placed)
{
    std::ifstream in(txtPath);
    if (!in)
        return false;
    placed.clear();
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string kind;
        Placed p{};
        l >> kind >> p.modulePx;
        for (auto &c : p.corners)
            l >> c[0] >> c[1];
        // Drops just the one separating blank, so blanks that begin the text survive.
        l.get();
        std::getline(l, p.text);
        p.kind = kind == "qr" ? Kind::QR : kind == "dm" ? Kind::DataMatrix : Kind::Linear;
        // An empty text sets both eof and fail and is accepted. A field that is not a number fails
        // before the end and stops the reading, with the earlier symbols left in placed.
        if (!l.eof() && l.fail())
            return false;
        placed.push_back(p);
    }
    return true;
}

}  // namespace qxfix
