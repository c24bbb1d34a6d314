// Host cost of one 200-dpi document of a QX120 run, as a run with crop and
// JPEG files does it: the unit-side crop's preview work on both sides, the
// transposition of the scan lines into front and rear DIBs, the dark-border
// cut, and both sides saved as JPEG; and libjpeg-turbo alone writing the
// same two images.  The scan lines are one simulated cheque's.  The same
// for a QX120 IP unit on loopback: 'G', both builders and both JPEG files
// of one document, against libjpeg-turbo writing the two images.  Files go to
// a private folder removed at exit.  The last line compares the two
// (least CPU time of the repetitions, or the median when only aggregates
// are reported).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCHMARKS=ON
//   cmake --build build-bench --target qx120_run_bench
//   QX_BIN_DIR=build-bench/bin build-bench/bench/qx120_run_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Dib.h"
#include "Qx120Doc.h"
#include "Qx120Front.h"
#include "DrvBench.h"
#include "QxWin.h"
#include "SimDocument.h"
#include "SimQx120.h"
#include "SimQx120Ip.h"
#include "ip/Qx120ipFront.h"
#include "Tasks.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

constexpr uint32_t kLine = 848;

BenchFolder &Scratch() {
    static BenchFolder f("/tmp/qx120bench.XXXXXX");
    return f;
}

// The kit's locks go to the private folder before its start-up makes any.
__attribute__((constructor(101))) void PrivateLockFolder() { Scratch(); }

// One cheque's scan lines, front and rear, as the unit keeps them.
struct Planes {
    std::vector<uint8_t> front, rear;
    uint32_t lines = 0;
};

const Planes &Cheque() {
    static const Planes p = [] {
        Planes out;
        qxsim::DocumentSpec spec;
        spec.lines = 1800;  // a 6-inch cheque
        const qxsim::DocumentImage img = qxsim::renderDocument(spec);
        out.front = qxsim::qx120Plane(img, 'F', &out.lines);
        out.rear = qxsim::qx120Plane(img, 'B', &out.lines);
        return out;
    }();
    return p;
}

bool Bound() {
    static const bool ok = [] {
        char bin[PATH_MAX] = {};
        if (!BenchAttachKit(bin))
            return false;
        return QxLibraryModule(QxLib::Pixkit) != nullptr;
    }();
    return ok;
}

// The crop's host part: the paper's height from the preview, the preview
// packed to it; the rest of the lines come that high from the unit.
std::vector<uint8_t> Cropped(const std::vector<uint8_t> &plane, uint32_t lines, uint32_t *width) {
    std::vector<uint8_t> raw(plane.begin(), plane.begin() + 474 * kLine);
    uint32_t w = (FindRightEdge_Qx120(raw.data(), 474, kLine) + 7) & ~7u;
    PackRawLines_Qx120(raw.data(), 474, kLine, w);
    raw.resize(static_cast<size_t>(lines) * w);
    for (uint32_t k = 474; k < lines; ++k)
        std::memcpy(raw.data() + static_cast<size_t>(k) * w, plane.data() + static_cast<size_t>(k) * kLine, w);
    *width = w;
    return raw;
}

void BM_DocumentOfARun(benchmark::State &state) {
    if (!Bound()) {
        state.SkipWithError("Pixkit not found (QX_BIN_DIR)");
        return;
    }
    const Planes &p = Cheque();
    const std::string names[2] = {Scratch().dir() + "/Doc0000FF.JPG", Scratch().dir() + "/Doc0000BB.JPG"};
    for (auto _ : state) {
        int side = 0;
        for (const std::vector<uint8_t> *plane : {&p.front, &p.rear}) {
            uint32_t w = 0;
            const std::vector<uint8_t> raw = Cropped(*plane, p.lines, &w);
            HANDLE dib = nullptr;
            if (RawToDib_Qx120(static_cast<uint32_t>(raw.size()), static_cast<uint16_t>(w), raw.data(), &dib, 5,
                               side == 0 ? 10 : 12, 1) != 0 ||
                BenchKitJpeg(dib, names[side]) != 0) {
                state.SkipWithError("the kit answered an error");
                return;
            }
            GlobalFree(dib);
            ++side;
        }
    }
}
BENCHMARK(BM_DocumentOfARun)->Unit(benchmark::kMillisecond);

// The two images the run saves, as plain 8-bit rows for libjpeg.
struct Rows {
    std::vector<uint8_t> pixels[2];
    int width = 0, height[2] = {0, 0};
};

const Rows &RunImages() {
    static const Rows r = [] {
        Rows out;
        const Planes &p = Cheque();
        int side = 0;
        for (const std::vector<uint8_t> *plane : {&p.front, &p.rear}) {
            uint32_t w = 0;
            const std::vector<uint8_t> raw = Cropped(*plane, p.lines, &w);
            HANDLE dib = nullptr;
            RawToDib_Qx120(static_cast<uint32_t>(raw.size()), static_cast<uint16_t>(w), raw.data(), &dib, 5,
                           side == 0 ? 10 : 12, 1);
            const auto *h = static_cast<const BITMAPINFOHEADER *>(dib);
            out.width = h->biWidth;
            out.height[side] = h->biHeight;
            const uint32_t stride = (static_cast<uint32_t>(h->biWidth) + 3) & ~3u;
            const auto *px = static_cast<const uint8_t *>(dib) + 40 + 1024;
            out.pixels[side].assign(px, px + static_cast<size_t>(stride) * h->biHeight);
            GlobalFree(dib);
            ++side;
        }
        return out;
    }();
    return r;
}

// Both images of r written by libjpeg-turbo itself.
bool EncodeAlone(const Rows &r, const std::string names[2]) {
    for (int side = 0; side < 2; ++side)
        if (!BenchWriteJpegRows(r.pixels[side].data(), r.width, r.height[side], names[side].c_str()))
            return false;
    return true;
}

void BM_LibjpegTurboAlone(benchmark::State &state) {
    const Rows &r = RunImages();
    const std::string names[2] = {Scratch().dir() + "/plainFF.jpg", Scratch().dir() + "/plainBB.jpg"};
    for (auto _ : state) {
        if (!EncodeAlone(r, names)) {
            state.SkipWithError("cannot write");
            return;
        }
    }
}
BENCHMARK(BM_LibjpegTurboAlone)->Unit(benchmark::kMillisecond);

// ---- the QX120 IP unit: one document of a run over loopback ----------------------------------------------

// A simulated unit feeding 6-inch cheques, its run started with both sides
// saved as JPEG; the handle of the open connection (-1 when it failed).
int16_t IpRun() {
    static int16_t handle = [] {
        if (!Bound())
            return int16_t{-1};
        static qxsim::Qx120IpUnit unit(qxsim::cleanScenario(100000), nullptr);
        std::string why;
        if (!unit.listen(0, why))
            return int16_t{-1};
        // The unit's CA in the settings: the protected fields go through TLS.
        const std::string lib = Scratch().dir() + "/lib";
        std::error_code ec;
        std::filesystem::create_directories(lib, ec);
        for (const auto &e : std::filesystem::directory_iterator(std::getenv("QX_BIN_DIR"), ec))
            if (e.path().extension() == ".so")
                std::filesystem::create_symlink(std::filesystem::absolute(e.path()), lib + "/" + e.path().filename().string(), ec);
        FILE *ini = std::fopen((lib + "/QxApi.ini").c_str(), "w");
        if (ini == nullptr)
            return int16_t{-1};
        std::fprintf(ini, "[QX120]\nQx120ip_TlsCaFile=%s\nQx120ip_AllowPlain=True\n", unit.caFile().c_str());
        std::fclose(ini);
        QxProcessDetach();
        QxProcessAttach((lib + "/").c_str());
        CaricamentoLibrerie();
        int16_t h = -1;
        if (QX120Eth_Open(nullptr, nullptr, "127.0.0.1", unit.port(), &h) != 0)
            return int16_t{-1};
        if (QX120Eth_AutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 0, 'X', 4, Scratch().dir().c_str(), "Ip", 0, 0, 0, 0,
                                   kBenchKitQuality, 10, 'G', 0, 0, 0, 0, 0, nullptr, nullptr) != 0)
            return int16_t{-1};
        return h;
    }();
    return handle;
}

void BM_IpDocument(benchmark::State &state) {
    const int16_t h = IpRun();
    if (h < 0) {
        state.SkipWithError("no simulated QX120 IP unit (QX_BIN_DIR)");
        return;
    }
    char front[256], back[256], codeline[256];
    for (auto _ : state) {
        if (QX120Eth_GetDocData(h, nullptr, front, back, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("the kit answered an error");
            return;
        }
    }
}
BENCHMARK(BM_IpDocument)->Unit(benchmark::kMillisecond);

// The two images of an IP document as the builders make them.
const Rows &IpImages() {
    static const Rows r = [] {
        Rows out;
        qxsim::DocumentSpec spec;
        spec.lines = 1800;
        const qxsim::DocumentImage img = qxsim::renderDocument(spec);
        int side = 0;
        for (char s : {'F', 'B'}) {
            const qxsim::Qx120IpImage raw = qxsim::qx120IpImage(img, s, 5);
            HANDLE block = GlobalAlloc(GMEM_ZEROINIT, raw.block.size());
            std::memcpy(block, raw.block.data(), raw.block.size());
            RawToDib_Qx120ip(s, 5, 0, &block);
            const auto *hd = static_cast<const BITMAPINFOHEADER *>(block);
            out.width = hd->biWidth;
            out.height[side] = hd->biHeight;
            const uint32_t stride = (static_cast<uint32_t>(hd->biWidth) + 3) & ~3u;
            const auto *px = static_cast<const uint8_t *>(block) + 40 + 1024;
            out.pixels[side].assign(px, px + static_cast<size_t>(stride) * hd->biHeight);
            GlobalFree(block);
            ++side;
        }
        return out;
    }();
    return r;
}

void BM_IpLibjpegTurboAlone(benchmark::State &state) {
    const Rows &r = IpImages();
    const std::string names[2] = {Scratch().dir() + "/ipFB.jpg", Scratch().dir() + "/ipBB.jpg"};
    for (auto _ : state) {
        if (!EncodeAlone(r, names)) {
            state.SkipWithError("cannot write");
            return;
        }
    }
}
BENCHMARK(BM_IpLibjpegTurboAlone)->Unit(benchmark::kMillisecond);

// Keeps the least CPU time per benchmark for the closing comparison.
class Ratio : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            const double t = run.GetAdjustedCPUTime();
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median")
                continue;
            auto it = best_.find(name);
            if (it == best_.end() || (!aggregate && t < it->second))
                best_[name] = t;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const struct {
            const char *kit, *plain, *what;
        } pairs[] = {{"BM_DocumentOfARun", "BM_LibjpegTurboAlone", "document of a run"},
                     {"BM_IpDocument", "BM_IpLibjpegTurboAlone", "IP document over loopback"}};
        for (const auto &p : pairs) {
            const auto kit = best_.find(p.kit), plain = best_.find(p.plain);
            if (kit != best_.end() && plain != best_.end() && plain->second > 0)
                std::printf("%s: %.2f ms, libjpeg-turbo alone: %.2f ms, ratio %.2f\n", p.what, kit->second,
                            plain->second, kit->second / plain->second);
        }
    }

private:
    std::map<std::string, double> best_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Ratio reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
