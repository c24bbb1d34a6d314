// The 2-D decoders' frame, tried on a small decoder library: what loads
// with which support libraries beside it, what stays loaded, the version
// text, debug files under the marker folder only, and the trace class.
#include "common/DvkDecoderFrame.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The libraries under test are copied into a fresh temporary folder, so what lies beside a probe
// decides whether it loads. Probes are loaded through LoadLibraryA, which runs their attach, or
// through plain dlopen, which does not, and are then called by exported name. Asking the dynamic
// loader what is still resident shows whether the frame let go of what it had loaded.
const std::string kFrameOut = FRAME_OUT;
const std::string kBin = QX_BIN;

// A folder holding the named libraries (source paths) and nothing else.
struct Folder {
    fs::path dir;
    explicit Folder(const std::vector<std::string> &libs)
    {
        // mkdtemp writes the final name over the six X's, so this must be a writable array and not
        // a literal.
        char t[] = "/tmp/decoder-frame-XXXXXX";
        dir = mkdtemp(t);
        for (const auto &lib : libs)
            fs::copy_file(lib, dir / fs::path(lib).filename());
    }
    ~Folder() { fs::remove_all(dir); }
    std::string lib(const char *name) const { return (dir / name).string(); }
    // RTLD_NOLOAD gives a handle only for a library already resident. That handle counts as a
    // reference, so it is closed again; otherwise the check itself would keep the library loaded.
    bool loaded(const char *name) const
    {
        void *h = dlopen(lib(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h)
            dlclose(h);
        return h != nullptr;
    }
};

const std::string kProbeQR = kFrameOut + "/libFrameProbeQR.so";
const std::string kProbeDM = kFrameOut + "/libFrameProbeDM.so";
const std::string kRS = kBin + "/libDvkRS.so";
const std::string kLocate = kBin + "/libDvkBarcodeLocate.so";
// It has the same file name as the full locator, so a Folder given this path holds it in the
// other's place.
const std::string kLocateNoPower = kFrameOut + "/nopower/libDvkBarcodeLocate.so";

using GetVersion = int (*)(char *, int);
using Correct = int (*)(int *, int, int, int *);
using Locate = int (*)(const void *, int);
using Trace = int (*)(const char *);

template <typename F>
F entry(HMODULE m, const char *name)
{
    return reinterpret_cast<F>(GetProcAddress(m, name));
}

TEST(DecoderFrame, BothSupportLibrariesBesideIt)
{
    Folder f({kProbeQR, kProbeDM, kRS, kLocate});
    HMODULE qr = LoadLibraryA(f.lib("FrameProbeQR.dll").c_str());
    ASSERT_NE(nullptr, qr);
    HMODULE dm = LoadLibraryA(f.lib("FrameProbeDM.dll").c_str());
    ASSERT_NE(nullptr, dm);
    EXPECT_TRUE(f.loaded("libDvkRS.so"));
    EXPECT_TRUE(f.loaded("libDvkBarcodeLocate.so"));

    const std::string whole = "FrameProbeQR v1.0.0.0 | based on visulib v3.7.0.0 | DvkRS v1.2.0.0 | DvkBarcodeLocate v2.3.0.0";
    // The lengths sit on the edges: size + 1 just fits the text with its NUL, size is one short
    // and falls back to the own version, 10 leaves room for nine characters, and 1 for the NUL
    // alone.
    struct Case {
        int length, answer;
        std::string text;
    } cases[] = {{int(whole.size()) + 1, 0, whole},
                 {300, 0, whole},
                 {int(whole.size()), 1, "FrameProbeQR v1.0.0.0"},
                 {10, 1, "FrameProb"},
                 {1, 1, ""}};
    auto version = entry<GetVersion>(qr, "PROBE_GetVersion");
    for (const auto &c : cases) {
        // Filled with x, the buffer holds no NUL but what the call writes.
        std::vector<char> buf(400, 'x');
        EXPECT_EQ(c.answer, version(buf.data(), c.length)) << c.length;
        EXPECT_EQ(c.text, std::string(buf.data())) << c.length;
    }
    // A length of 0 leaves no room even for a NUL, so the buffer must stay untouched.
    char keep[2] = {'k', 'k'};
    EXPECT_EQ(1, version(keep, 0));
    EXPECT_EQ('k', keep[0]);
    char dmText[200];
    EXPECT_EQ(0, entry<GetVersion>(dm, "PROBE_GetVersion")(dmText, sizeof dmText));
    EXPECT_STREQ("FrameProbeDM v1.0.0.0 | based on visulib library v3.7.0.0 | DvkRS v1.2.0.0 | DvkBarcodeLocate v2.3.0.0",
                 dmText);

    // Each has its own field: a QR block corrects through the first only.
    const std::vector<int> qr1m = {16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236,
                                   17, 236, 17, 165, 36, 212, 193, 237, 54, 199, 135, 44, 85};
    // The block is passed last codeword first, so word[0] is 85 and word[25] is 16. The two
    // changes below turn 199 into 146 and 128 into 0; ten check symbols can repair up to five such
    // errors.
    std::vector<int> word(qr1m.rbegin(), qr1m.rend());
    word[3] ^= 0x55;
    word[20] = 0;
    int corrected = 0;
    EXPECT_EQ(0, entry<Correct>(qr, "PROBE_Correct")(word.data(), 26, 10, &corrected));
    EXPECT_EQ(2, corrected);
    EXPECT_EQ(std::vector<int>(qr1m.rbegin(), qr1m.rend()), word);

    // The locator is reached: a blank page has no symbol, 240 dpi is refused.
    std::vector<uint8_t> dib(1064 + 64 * 64, 255);
    // The header covers the first 40 bytes, the next 1024 are the colour table, and the 64 x 64
    // pixels follow, all 255. 7874 pixels per metre x 0.0254 is 200 dpi; 9449 gives the 240.
    auto *h = reinterpret_cast<BITMAPINFOHEADER *>(dib.data());
    *h = BITMAPINFOHEADER{40, 64, 64, 1, 8, 0, 64 * 64, 7874, 7874, 0, 0};
    EXPECT_EQ(-1, entry<Locate>(dm, "PROBE_Locate")(dib.data(), 0));
    h->biXPelsPerMeter = h->biYPelsPerMeter = 9449;
    EXPECT_EQ(-2, entry<Locate>(dm, "PROBE_Locate")(dib.data(), 0));

    // Both probes hold the support libraries, so these can go only once the second probe is freed
    // as well.
    EXPECT_TRUE(FreeLibrary(dm));
    EXPECT_TRUE(FreeLibrary(qr));
    EXPECT_FALSE(f.loaded("libFrameProbeQR.so"));
    EXPECT_FALSE(f.loaded("libDvkRS.so"));
    EXPECT_FALSE(f.loaded("libDvkBarcodeLocate.so"));
}

// DvkRS is already loaded when the missing locator stops the attach, so this checks that the
// failure path frees it again.
TEST(DecoderFrame, WithoutTheLocatorNeitherLoadsNorKeepsDvkRS)
{
    Folder f({kProbeQR, kProbeDM, kRS});
    for (const char *probe : {"FrameProbeQR.dll", "FrameProbeDM.dll"}) {
        // Cleared so that the code checked below must come from this load and not from the
        // previous round.
        SetLastError(0);
        EXPECT_EQ(nullptr, LoadLibraryA(f.lib(probe).c_str())) << probe;
        EXPECT_EQ(DWORD(ERROR_DLL_INIT_FAILED), GetLastError());
        EXPECT_FALSE(f.loaded("libDvkRS.so")) << probe;
    }
    EXPECT_FALSE(f.loaded("libFrameProbeQR.so"));
}

// DvkRS is loaded first, and its failure ends the attach before the locator is tried.
TEST(DecoderFrame, WithoutDvkRSTheLocatorIsNotLoaded)
{
    Folder f({kProbeDM, kLocate});
    EXPECT_EQ(nullptr, LoadLibraryA(f.lib("FrameProbeDM.dll").c_str()));
    EXPECT_FALSE(f.loaded("libDvkBarcodeLocate.so"));
}

// Only the QR probe's spec sets needsPowerCompr. Its failed load comes first, so the last check
// also shows that it left no reference to DvkRS behind.
TEST(DecoderFrame, ALocatorWithoutPowerEntriesServesOnlyTheDataMatrixKind)
{
    Folder f({kProbeQR, kProbeDM, kRS, kLocateNoPower});
    EXPECT_EQ(nullptr, LoadLibraryA(f.lib("FrameProbeQR.dll").c_str()));
    HMODULE dm = LoadLibraryA(f.lib("FrameProbeDM.dll").c_str());
    ASSERT_NE(nullptr, dm);
    char text[200];
    EXPECT_EQ(0, entry<GetVersion>(dm, "PROBE_GetVersion")(text, sizeof text));
    EXPECT_STREQ("FrameProbeDM v1.0.0.0 | based on visulib library v3.7.0.0 | DvkRS v1.2.0.0 | NoPower", text);
    EXPECT_TRUE(FreeLibrary(dm));
    EXPECT_FALSE(f.loaded("libDvkRS.so"));
}

// Plain dlopen does not call QxModuleAttach, so ready stays false and the exports answer -3
// without touching their arguments.
TEST(DecoderFrame, LoadedWithoutItsAttachItAnswersSystemError)
{
    Folder f({kProbeDM, kRS, kLocate});
    void *h = dlopen(f.lib("libFrameProbeDM.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, h);
    char text[200];
    EXPECT_EQ(-3, reinterpret_cast<GetVersion>(dlsym(h, "PROBE_GetVersion"))(text, sizeof text));
    int word[4] = {};
    int corrected = 0;
    EXPECT_EQ(-3, reinterpret_cast<Correct>(dlsym(h, "PROBE_Correct"))(word, 4, 2, &corrected));
    EXPECT_FALSE(f.loaded("libDvkRS.so"));
    // Closing runs the probe's destructor, which detaches a frame that was never attached; every
    // handle in it is still null.
    dlclose(h);
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DecoderFrame, DebugFilesOnlyUnderTheMarkerFolder)
{
    Folder f({kProbeQR, kProbeDM, kRS, kLocate});
    // Must exist before the load, because the attach looks for it only once. The QR probe gets no
    // such folder and so answers 1 below.
    fs::create_directory(f.dir / "images_FrameProbeDM");
    HMODULE dm = LoadLibraryA(f.lib("FrameProbeDM.dll").c_str());
    HMODULE qr = LoadLibraryA(f.lib("FrameProbeQR.dll").c_str());
    ASSERT_TRUE(dm && qr);
    auto trace = entry<Trace>(dm, "PROBE_Trace");
    EXPECT_EQ(0, trace("first"));
    EXPECT_EQ(0, trace("second"));
    // PROBE_Trace advances the counter after each call, so folder and file numbers rise together.
    EXPECT_EQ("first\n", slurp(f.dir / "images_FrameProbeDM" / "c0000" / "probe_0.txt"));
    EXPECT_EQ("second\n", slurp(f.dir / "images_FrameProbeDM" / "c0001" / "probe_1.txt"));
    EXPECT_EQ(1, entry<Trace>(qr, "PROBE_Trace")("nowhere"));
    size_t entries = 0;
    // The copied libraries are plain files, so the one directory counted is the marker folder made
    // above.
    for (const auto &e : fs::directory_iterator(f.dir))
        entries += e.is_directory();
    EXPECT_EQ(1u, entries);
    FreeLibrary(qr);
    FreeLibrary(dm);
}

TEST(DecoderFrame, TraceFiles)
{
    Folder f({});
    const fs::path file = f.dir / "t.txt";
    {
        std::unique_ptr<cTrace> t = std::make_unique<cFileTrace>(file.c_str());
        t->write("%d-%s", 7, "a");
        EXPECT_EQ("7-a", slurp(file));  // flushed at once: the flag starts set
        // With the flag cleared the next text may wait in the stdio buffer; closing the file
        // brings it out.
        t->setFlush(false);
        t->write("|%03d", 5);
    }  // destroyed through the interface: closed
    EXPECT_EQ("7-a|005", slurp(file));

    // fopen creates a file but no folders, so a missing parent makes the open fail.
    cFileTrace nowhere((f.dir / "missing" / "x.txt").c_str());
    EXPECT_FALSE(nowhere.isOpen());
    nowhere.write("ignored %d", 1);
    nowhere.flush(true);
    nowhere.setFlush(false);
    EXPECT_FALSE(fs::exists(f.dir / "missing"));
    // A null path never reaches fopen and gives the same idle object.
    cFileTrace none(nullptr);
    none.write("x");
}

}  // namespace
