// Host cost of one 200-dpi document from a NetPod over loopback, both
// sides as JPEG made by the unit, on a plain and on an encrypted link,
// against libjpeg-turbo alone encoding the same two images on the host.
// Only the calling thread's CPU time counts: the simulated unit runs in
// this process too, and its work is the unit's, not the host's.
#include "NetPodCalls.h"
#include "NetPodClient.h"
#include "SimDocument.h"
#include "SimNetPod.h"
#include "QxWin.h"

#include "services/QxStartup.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <unistd.h>

using namespace netpod;

namespace {

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Unit {
    std::unique_ptr<qxsim::NetPodServer> server;
    int16_t slot = -1;
    std::string folder;
    explicit Unit(bool encrypted) {
        folder = "/tmp/netpodbench" + std::to_string(getpid()) + "/";
        std::system(("mkdir -p " + folder).c_str());
        auto id = qxsim::MakeTlsIdentity({"127.0.0.1"}, false);
        std::ofstream(folder + "ca.pem") << id.caCertPem;
        std::ofstream(folder + "QxApi.ini") << "[NetPod]\nCAFile=" << folder << "ca.pem\n"
                                            << (encrypted ? "" : "Encryption=False\n");
        QxProcessAttach(folder.c_str());
        NetTimeouts().plainPause = 0;
        qxsim::NetPodConfig c;
        c.tls = id;
        c.documents = 1000000;
        server = std::make_unique<qxsim::NetPodServer>(c);
        std::string error;
        server->start(&error);
        QXspEth_Open(30, nullptr, nullptr, "127.0.0.1", server->port(), &slot);
        QXspEth_AutoDocHandle(slot, nullptr, 0, 0, 1, 5, 1, 0, 0, 'X', 5, nullptr, nullptr, 0, 0, 0, 0, 128, 10, 'G',
                              0, 0, 0, 0, 0, nullptr, nullptr);
    }
    ~Unit() {
        ResetClientForTests();
        server->stop();
    }
};

void Document(benchmark::State &state, bool encrypted) {
    Unit unit(encrypted);
    for (auto _ : state) {
        char codeline[256];
        HANDLE f = nullptr, r = nullptr;
        int32_t fs = 0, rs = 0;
        const double start = ThreadSeconds();
        int32_t reply = QXspEth_GetDocDataEx(unit.slot, nullptr, 1, codeline, 200, &f, &fs, &r, &rs, 0, nullptr,
                                             nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                             nullptr);
        state.SetIterationTime(ThreadSeconds() - start);
        if (reply != 0 || f == nullptr || r == nullptr) {
            state.SkipWithError("no document");
            break;
        }
        GlobalFree(f);
        GlobalFree(r);
    }
}

// The same two sides as 200-dpi 8-bit images, encoded by libjpeg-turbo on
// the host at the quality the unit was asked for.
void LibjpegAlone(benchmark::State &state) {
    qxsim::DocumentSpec spec;
    spec.lines = 1200;
    const qxsim::DocumentImage doc = qxsim::renderDocument(spec);
    const int width = 800, height = 864;
    std::vector<uint8_t> sides[2];
    for (int s = 0; s < 2; ++s) {
        const auto &plane = s == 0 ? doc.front : doc.rear;
        sides[s].resize(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                sides[s][static_cast<size_t>(y) * width + x] =
                    plane[static_cast<size_t>(x * 3 / 2) * qxsim::kLinePixels + static_cast<size_t>(y * 3 / 2)];
    }
    for (auto _ : state) {
        const double start = ThreadSeconds();
        for (auto &side : sides) {
            jpeg_compress_struct c{};
            jpeg_error_mgr err{};
            c.err = jpeg_std_error(&err);
            jpeg_create_compress(&c);
            unsigned char *out = nullptr;
            unsigned long size = 0;
            jpeg_mem_dest(&c, &out, &size);
            c.image_width = width;
            c.image_height = height;
            c.input_components = 1;
            c.in_color_space = JCS_GRAYSCALE;
            jpeg_set_defaults(&c);
            jpeg_set_quality(&c, 50, TRUE);
            jpeg_start_compress(&c, TRUE);
            while (c.next_scanline < c.image_height) {
                JSAMPROW row = side.data() + static_cast<size_t>(c.next_scanline) * width;
                jpeg_write_scanlines(&c, &row, 1);
            }
            jpeg_finish_compress(&c);
            jpeg_destroy_compress(&c);
            benchmark::DoNotOptimize(size);
            free(out);
        }
        state.SetIterationTime(ThreadSeconds() - start);
    }
}

} // namespace

// Each document is rendered and encoded by the unit in this process: a fixed
// count keeps the wall time of a run bounded.
BENCHMARK_CAPTURE(Document, plain, false)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Document, tls, true)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibjpegAlone)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
