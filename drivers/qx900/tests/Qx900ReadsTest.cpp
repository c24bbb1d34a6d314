// QX900 runs that read the codeline from the front image through the bound
// readers: OCR-A printed by the simulated unit, Code 128 and PDF417 symbols
// made by zint on the documents fed; sixty documents each, against the
// simulator's manifest.
#include "Qx900Fixture.h"

#include <filesystem>
#include <string>
#include <vector>

#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

constexpr int kRun = 60;
constexpr int kLines = 900;       // 3 inches at the simulator's 300 dpi
constexpr int kLinePixels = 1296;

struct Read {
    int32_t reply = 0;
    int32_t nrDoc = 0;
    std::string sw, hw;
};

void OnCodeline(infoCodeline *r)
{
    r->Sorter = -1;
}

} // namespace

class Qx900Reads : public Qx900Test {
protected:
    void SetUp() override
    {
        folder_ = QxLibraryFolder();
        Bind(TestBinDir() + "/");
    }
    void TearDown() override
    {
        Qx900Test::TearDown();
        Bind(folder_);
    }
    static void Bind(const std::string &folder)
    {
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(folder.c_str());
        CaricamentoLibrerie();
    }
    // A run of the unit's documents read with this codeline source; the
    // window (millimetres) as a host gives it.
    QX_Reply StartRun(SHORT h, SHORT codeLine, SHORT numDocument, float x = 0, float y = 0, float w = 0, float hgt = 0,
                      SHORT origin = 0)
    {
        return QX900AutoDocHandle(h, nullptr, 0, codeLine, 'X', 5, 5, 0, numDocument, 5, nullptr, nullptr, origin, x,
                                  y, w, hgt, 0, 0, 0, 0, 0, 0, reinterpret_cast<void *>(OnCodeline), nullptr, nullptr,
                                  0, 0, 0);
    }
    std::vector<Read> Drain(SHORT h)
    {
        std::vector<Read> all;
        for (int i = 0; i < 200; ++i) {
            Read r;
            char sw[256] = {}, hw[256] = {};
            HANDLE f = nullptr, b = nullptr;
            r.reply = QXGetDocData(h, nullptr, &r.nrDoc, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                                   sw, hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            QXFreeImage(nullptr, &f);
            QXFreeImage(nullptr, &b);
            if (r.reply == -13)
                return all;
            r.sw = sw;
            r.hw = hw;
            all.push_back(r);
        }
        ADD_FAILURE() << "no end";
        return all;
    }
    // Documents carrying a symbol in the middle of their front, pushed
    // ahead of the feeder's own; each symbol's text is the document's
    // codeline, so that the manifest lists it.
    void PushSymbols(const std::string &zintArgs, int module, int rowHeight, int count = kRun)
    {
        auto push = SimEntry<INT (*)(INT, const QxSimDocumentImage *)>("QxSimPushDocument");
        ASSERT_NE(push, nullptr);
        pixels_.resize(static_cast<size_t>(count));
        // Pushed ahead of the feeder: the last document first.
        for (int i = count - 1; i >= 0; --i) {
            const std::string text = std::to_string(40010000 + 7919 * i);
            const auto rows = ZintRows(zintArgs + " -d " + text);
            ASSERT_FALSE(rows.empty()) << "zint";
            pixels_[i].assign(static_cast<size_t>(kLines) * kLinePixels, 232);
            PaintModules(pixels_[i], kLinePixels, rows, 120, 300, module, rowHeight, 20);
            texts_.insert(texts_.begin(), text);
            QxSimDocumentImage doc{};
            doc.lines = kLines;
            doc.front = pixels_[i].data();
            doc.codeline = texts_.front().c_str();
            ASSERT_EQ(push(0, &doc), 0);
        }
    }
    // Sixty documents, then the record that ends the run, each with the
    // text printed on it as the manifest has it.
    void ExpectManifest(const std::vector<Read> &all, const std::string &prefix)
    {
        const std::vector<std::string> m = Manifest();
        ASSERT_GE(m.size(), static_cast<size_t>(kRun));
        ASSERT_GE(all.size(), static_cast<size_t>(kRun));
        int read = 0;
        for (int i = 0; i < kRun; ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(all[i].reply, 0);
            EXPECT_EQ(all[i].nrDoc, i + 1);
            EXPECT_EQ(all[i].sw, prefix + m[i]);
            read += all[i].sw == prefix + m[i] ? 1 : 0;
        }
        std::printf("[ reads    ] %d of %d documents read as printed\n", read, kRun);
    }
    std::string folder_;
    std::vector<std::vector<uint8_t>> pixels_;
    std::vector<std::string> texts_;
};

// OCR-A at 10 characters per inch where the magnetic codeline would stand;
// toner gives the unit's MICR reader nothing.
TEST_F(Qx900Reads, SixtyOcrADocumentsReadFromTheFrontImage)
{
    SHORT h = -1;
    Connect("documents 61 lines=900 ocr-a\n", h);
    ASSERT_EQ(StartRun(h, 'A', kRun, -1, -1, -1, 0), 0);
    const std::vector<Read> all = Drain(h);
    // The recogniser puts the font letter ahead of the text.
    ExpectManifest(all, "A");
    for (int i = 0; i < kRun && i < static_cast<int>(all.size()); ++i)
        EXPECT_EQ(all[i].hw, "") << "document " << i + 1;
}

// The other fonts of the recogniser on codelines the unit's documents carry:
// OCR-B in its numeric, alphanumeric and Italian readings, the magnetic
// lines read optically, and the mixed CMC7 and E13B line.
TEST_F(Qx900Reads, EveryOcrFontReadsTheCodelinesTheDocumentsCarry)
{
    constexpr int kDocs = 4;
    const struct {
        SHORT codeLine;
        const char *documents;
        const char *prefix;  // the font letter the recogniser puts first
    } cases[] = {
        {'C', "ocr-b", "B"},  {'F', "ocr-b", "B"}, {'E', "e13b", "E"},
        {'H', "cmc7", "H"},   {'X', "mixed", "H"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.documents);
        SHORT h = -1;
        // Cheques of the full length: the magnetic lines run over six inches.
        Connect(std::string("documents ") + std::to_string(kDocs + 1) + " " + c.documents + "\n", h);
        ASSERT_EQ(StartRun(h, c.codeLine, kDocs, -1, -1, -1, 0), 0);
        const std::vector<Read> all = Drain(h);
        const std::vector<std::string> m = Manifest();
        ASSERT_GE(all.size(), static_cast<size_t>(kDocs));
        ASSERT_GE(m.size(), static_cast<size_t>(kDocs));
        for (int i = 0; i < kDocs; ++i) {
            EXPECT_EQ(all[i].reply, 0) << "document " << i + 1;
            EXPECT_EQ(NoBlanks(all[i].sw), c.prefix + NoBlanks(m[i])) << "document " << i + 1;
        }
        Qx900Test::TearDown();
    }
}

TEST_F(Qx900Reads, SixtyCode128DocumentsReadFromTheFrontImage)
{
    SHORT h = -1;
    Connect("documents 1\n", h);
    // Modules of 0.34 mm, bars 12 mm high.
    PushSymbols("-b 20", 4, 140);
    ASSERT_EQ(StartRun(h, '4', kRun), 0);
    ExpectManifest(Drain(h), "");
}

TEST_F(Qx900Reads, SixtyPdf417DocumentsReadFromTheFrontImage)
{
    SHORT h = -1;
    Connect("documents 1\n", h);
    // Modules of 0.5 mm, rows three modules high.
    PushSymbols("-b 55 --secure=2", 6, 18);
    ASSERT_EQ(StartRun(h, 60, kRun), 0);
    ExpectManifest(Drain(h), "");
}

// Where the PDF417 reader has only its DIB entry, the run reads through it.
TEST_F(Qx900Reads, Pdf417ThroughTheReadersDibEntry)
{
    const std::string kit = testing::TempDir() + "qx900_pdfdib_" + std::to_string(GetCurrentProcessId());
    LinkKitWith(kit, "libDVKPdf.so", std::string(QX_PDF_DIB_ONLY_DIR) + "/libDVKPdf.so");
    Bind(kit + "/");
    ASSERT_EQ(QxLibraryEntry(QxLib::DvkPdf, "PDF_DecodeFileBmp"), nullptr);
    ASSERT_NE(QxLibraryEntry(QxLib::DvkPdf, "AxPdf417ReadDIB"), nullptr);
    SHORT h = -1;
    Connect("documents 1\n", h);
    PushSymbols("-b 55 --secure=2", 6, 18, 5);
    ASSERT_EQ(StartRun(h, 2, 5), 0);
    const std::vector<Read> all = Drain(h);
    const std::vector<std::string> m = Manifest();
    ASSERT_GE(all.size(), 5u);
    ASSERT_GE(m.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(all[i].sw, m[i]) << "document " << i + 1;
    std::error_code ec;
    std::filesystem::remove_all(kit, ec);
}

// The other linear symbologies of the barcode sources, a few documents each.
TEST_F(Qx900Reads, InterleavedTwoOfFiveAndCode39DocumentsRead)
{
    const struct {
        SHORT codeLine;
        const char *zint;
    } cases[] = {{'2', "-b 3"}, {'3', "-b 8"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zint);
        SHORT h = -1;
        Connect("documents 1\n", h);
        texts_.clear();
        PushSymbols(c.zint, 4, 140, 5);
        ASSERT_EQ(StartRun(h, c.codeLine, 5), 0);
        const std::vector<Read> all = Drain(h);
        const std::vector<std::string> m = Manifest();
        ASSERT_GE(all.size(), 5u);
        ASSERT_GE(m.size(), 5u);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(all[i].sw, m[i]) << "document " << i + 1;
        Qx900Test::TearDown();
    }
}

// The start refuses a source whose reader is missing, and a window in
// units it does not know.
TEST_F(Qx900Reads, StartChecksTheReadersAndTheWindowUnits)
{
    SHORT h = -1;
    Connect("documents 1\n", h);
    EXPECT_EQ(StartRun(h, 'A', 1, 0, 0, 0, 0, 2), -68);
    EXPECT_EQ(StartRun(h, '2', 1, 0, 0, 0, 0, 3), -68);
    Bind(folder_);
    for (SHORT c : {SHORT('A'), SHORT('X'), SHORT('2'), SHORT('6'), SHORT(2), SHORT(60)})
        EXPECT_EQ(StartRun(h, c, 1), -17) << c;
    EXPECT_EQ(StartRun(h, '7', 1), -42);
}

// The synchronous form decodes the same way, each document read in the
// caller's data call; OCR-B this time.
TEST_F(Qx900Reads, SynchronousRunReadsOcrBDocumentByDocument)
{
    SHORT h = -1;
    Connect("documents 6 lines=900 ocr-b\n", h);
    ASSERT_EQ(QX900AutoDocHandleVBSync(h, nullptr, 0, 'B', 'X', 5, 5, 0, 5, 5, nullptr, nullptr, 0, -1, -1, -1, 0, 0,
                                       0, 0, 0, 0, 0, reinterpret_cast<void *>(OnCodeline), nullptr, nullptr, 0, 0, 0),
              0);
    std::vector<std::string> read;
    for (int i = 0; i < 5; ++i) {
        int32_t nr = 0;
        char sw[256] = {}, hw[256] = {};
        HANDLE f = nullptr, b = nullptr;
        ASSERT_EQ(QXGetDocDataSync(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr, sw,
                                   hw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
        EXPECT_EQ(nr, i + 1);
        EXPECT_STREQ(hw, "");
        read.push_back(sw);
    }
    const std::vector<std::string> m = Manifest();
    ASSERT_GE(m.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(read[i], "B" + m[i]) << "document " << i + 1;
}
