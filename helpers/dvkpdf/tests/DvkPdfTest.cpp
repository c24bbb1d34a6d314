// The PDF417 readers on zint symbols printed into cheques, through their own
// entries and through the kit's reads, by both entry paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "DvkPdf.h"
#include "QxApi.h"
#include "QxWin.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "SymbolFixtures.h"

namespace {

// Prints zint symbols into synthetic cheques and checks that the readers give back the text and
// security level that went in. Pdf417 turns zint's dump into a module matrix, Cheque places it in
// a picture, and the tests pass that picture's DIB to the library entries directly or to the kit's
// calls. The direct tests load their library from the folder Bin names; the kit test first calls
// BindFrom, because the bound libraries are state of the whole process.
std::string Bin() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

// zint's PDF417 at a security level, rows three modules tall.
qxfix::Matrix Pdf417(const std::string &text, int secure) {
    qxfix::Matrix m;
    std::string dump;
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value. If
    // zint fails without output, the empty matrix is returned below.
    EXPECT_TRUE(qxfix::runTool({"zint", "-b", "55", "--secure=" + std::to_string(secure), "--dump", "-d", text}, "",
                               dump));
    std::istringstream lines(dump);
    std::string line;
    std::vector<std::vector<uint8_t>> rows;
    while (std::getline(lines, line)) {
        std::istringstream bytes(line);
        std::string hex;
        std::vector<uint8_t> row;
        while (bytes >> hex) {
            // Each dump token is a hex byte with its leftmost module in the highest bit: A0
            // becomes 1 0 1 0 0 0 0 0.
            const unsigned v = std::stoul(hex, nullptr, 16);
            for (int b = 7; b >= 0; --b)
                row.push_back((v >> b) & 1);
        }
        if (!row.empty())
            for (int k = 0; k < 3; ++k)
                rows.push_back(row);
    }
    // Without this exit, rows[0] below would be read from an empty vector.
    if (rows.empty())
        return m;
    m.width = int(rows[0].size());
    m.height = int(rows.size());
    for (const auto &r : rows)
        m.dark.insert(m.dark.end(), r.begin(), r.end());
    return m;
}

// Builds the same picture for the same arguments, so a failing combination can be repeated.
qxfix::Fixture Cheque(const std::string &text, int secure, int depth) {
    qxfix::Symbol s;
    s.kind = qxfix::Kind::Linear;
    s.text = text;
    s.matrix = Pdf417(text, secure);
    // At 200 dpi a module of 0.3 mm is about 2.4 pixels wide, so module borders do not fall on
    // whole pixels.
    s.moduleMm = 0.3;
    // The height follows from the matrix so that modules stay square: 30 matrix rows give 9 mm.
    s.barHeightMm = s.matrix.height * s.moduleMm;
    s.centreXmm = 90;
    s.centreYmm = 35;
    s.quietModules = 4;
    qxfix::ChequeSpec spec;
    spec.dpi = 200;
    spec.depth = depth;
    // The last digit comes from the depth (1, 8 or 4 for 24 bits) and the tens grow with the
    // level, so no two pictures of the level and depth loop share a seed.
    spec.seed = uint32_t(secure * 10 + depth);
    spec.noise = 6;
    spec.symbols = {s};
    return qxfix::buildCheque(spec);
}

// Rebinds the kit within one process. The order matters: libraries of the previous folder are
// released and the process state is detached before the new folder is attached and loaded from.
// Otherwise a second run could still use the first run's readers.
void BindFrom(const std::string &folder) {
    QxLibrariesUnloadAll();
    QxProcessDetach();
    QxProcessAttach(folder.c_str());
    CaricamentoLibrerie();
}

// Card text with line feeds, a record separator and a carriage return, to show that control
// characters survive. It holds no NUL, so comparisons that stop at a terminator still cover all of
// it.
const char kCard[] = "@\n\x1e\rANSI 636000090002DL00410278ZV03190008DLDAQT64235789\nDCSSAMPLE\nDDEN\n";

}  // namespace

// Runs 27 pictures, nine levels at three depths. The level is part of the text, so a result left
// over from the previous level cannot pass.
TEST(DvkPdf, EverySecurityLevelAtEveryDepthThroughBothEntries) {
    HMODULE lib = LoadLibraryA((Bin() + "/DVKPdf.DLL").c_str());
    ASSERT_NE(lib, nullptr);
    auto file = reinterpret_cast<int32_t (*)(const void *, DvkPdfResult *)>(GetProcAddress(lib, "PDF_DecodeFileBmp"));
    auto dib = reinterpret_cast<int32_t (*)(void *, void *, const void *)>(GetProcAddress(lib, "AxPdf417ReadDIB"));
    ASSERT_TRUE(file && dib);
    for (int secure = 0; secure <= 8; ++secure) {
        const std::string text = "CHEQUE 0042 LEVEL " + std::to_string(secure);
        for (int depth : {1, 8, 24}) {
            SCOPED_TRACE(testing::Message() << "level " << secure << ", " << depth << " bits");
            const qxfix::Fixture f = Cheque(text, secure, depth);
            DvkPdfResult r;
            EXPECT_EQ(file(f.dib.data(), &r), 0);
            // Built from the length because the text area has no terminator when it is full.
            EXPECT_EQ(std::string(r.text, size_t(r.length)), text);
            EXPECT_EQ(r.level, secure);
            // The pointer is written at bytes 40 to 47 on a 64-bit platform, so 56 bytes of
            // options leave room for it.
            uint8_t description[64] = {}, options[56] = {};
            if (dib(description, options, f.dib.data()) != 0) {
                ADD_FAILURE() << "DIB entry";
                // After a failure the options still hold zeros, and the checks below would follow
                // a null record.
                continue;
            }
            const char *record = nullptr;
            // Copied bytewise, since a uint8_t array need not be aligned for a pointer. The record
            // belongs to the library's thread storage, so it is read before FreeLibrary.
            std::memcpy(&record, options + 40, sizeof record);
            EXPECT_STREQ(record + 40, text.c_str());
            EXPECT_EQ(record[9], secure);
        }
    }
    EXPECT_EQ(FreeLibrary(lib), TRUE);
}

TEST(DvkPdf, IdentityCardBytesComeRaw) {
    HMODULE lib = LoadLibraryA((Bin() + "/DVKPdfDriverLicense.DLL").c_str());
    ASSERT_NE(lib, nullptr);
    // The entry is requested by its decorated C++ name, although the library defines it as a plain
    // C function; the lookup has to bring the two together.
    auto read = reinterpret_cast<int32_t (*)(const void *, char *, int16_t *, int16_t *)>(
        GetProcAddress(lib, "?ReadPDF417DriverLicense@@YAHPAUtagBITMAPINFOHEADER@@PADPAF2@Z"));
    ASSERT_NE(read, nullptr);
    const qxfix::Fixture f = Cheque(kCard, 5, 8);
    char text[2712] = {};
    int16_t length = 2700, level = 0;
    ASSERT_EQ(read(f.dib.data(), text, &length, &level), 0);
    EXPECT_EQ(std::string(text, size_t(length)), std::string(kCard));
    EXPECT_EQ(level, 5);
    // A capacity shorter than the text: cut to it, no byte beyond.
    char small[9];
    std::memset(small, 'x', sizeof small);
    // The length is capacity on the way in and bytes read on the way out, so it must be set again
    // after the first read. With 8 of 9 bytes offered, the text fills the capacity and no
    // terminator is written, which leaves small[8] as it was.
    length = 8;
    ASSERT_EQ(read(f.dib.data(), small, &length, &level), 0);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(small[8], 'x');
    EXPECT_EQ(FreeLibrary(lib), TRUE);
}

// Separates a sound picture without a symbol from pictures that are refused before any decoding.
TEST(DvkPdf, NothingAndBadImages) {
    HMODULE lib = LoadLibraryA((Bin() + "/DVKPdf.DLL").c_str());
    auto file = reinterpret_cast<int32_t (*)(const void *, DvkPdfResult *)>(GetProcAddress(lib, "PDF_DecodeFileBmp"));
    ASSERT_NE(file, nullptr);
    qxfix::ChequeSpec blank;
    const qxfix::Fixture none = qxfix::buildCheque(blank);
    DvkPdfResult r;
    EXPECT_EQ(file(none.dib.data(), &r), DVKPDF_NOTHING);
    EXPECT_EQ(file(nullptr, &r), DVKPDF_BAD_IMAGE);
    // The result pointer is checked before the picture, so this answer does not depend on the DIB.
    EXPECT_EQ(file(none.dib.data(), nullptr), DVKPDF_BAD_ARGUMENT);
    // A header claiming more rows than the block holds.
    HGLOBAL cut = GlobalAlloc(GMEM_FIXED, none.dib.size() / 2);
    std::memcpy(cut, none.dib.data(), none.dib.size() / 2);
    EXPECT_EQ(file(cut, &r), DVKPDF_BAD_IMAGE);
    GlobalFree(cut);
    std::vector<uint8_t> odd = none.dib;
    // Only the depth changes in this copy, so the refusal can come from nothing else in the
    // header.
    reinterpret_cast<BITMAPINFOHEADER *>(odd.data())->biBitCount = 16;
    EXPECT_EQ(file(odd.data(), &r), DVKPDF_BAD_IMAGE);
    EXPECT_EQ(FreeLibrary(lib), TRUE);
}

// The kit's reads bound from the kit's folder (file entry preferred) and
// from a folder whose reader has only the DIB entry.
TEST(DvkPdfThroughTheKit, BothEntryPathsAndTheBarcodeList) {
    const qxfix::Fixture f = Cheque("PAY TO 00420042", 4, 8);
    for (const std::string &folder : {Bin(), std::string(QX_PDF_DIB_ONLY_DIR)}) {
        SCOPED_TRACE(folder);
        BindFrom(folder);
        const bool dibOnly = folder != Bin();
        // Confirms that the rebinding took effect: if the file entry were still found in the
        // second folder, the loop would test the same path twice.
        ASSERT_EQ(QxLibraryEntry(QxLib::DvkPdf, "PDF_DecodeFileBmp") == nullptr, dibOnly);
        char text[64];
        int32_t length = sizeof text;
        char level = 0;
        ASSERT_EQ(QXReadPdf417FromBitmap(nullptr, const_cast<uint8_t *>(f.dib.data()), text, &length, &level, 0, 0,
                                         0, 0),
                  0);
        EXPECT_STREQ(text, "PAY TO 00420042");
        // The 15 characters are counted without the terminator.
        EXPECT_EQ(length, 15);
        EXPECT_EQ(level, 4);
        length = 0;
        ASSERT_EQ(QXReadBarcodeFromBitmap(nullptr, const_cast<uint8_t *>(f.dib.data()), 60, 0, 0, 0, 0, text, &length),
                  0);
        EXPECT_STREQ(text, "PAY TO 00420042");
        length = sizeof text;
        // The cheque carries a single symbol and the read above has already returned it, so this
        // call finds no further one and must answer 13.
        EXPECT_EQ(QXGetNextBarcode(nullptr, text, &length), 13);
        qxfix::ChequeSpec blank;
        const qxfix::Fixture none = qxfix::buildCheque(blank);
        length = sizeof text;
        // The kit reports a picture without a symbol by its own code, not by the reader's
        // DVKPDF_NOTHING.
        EXPECT_EQ(QXReadPdf417FromBitmap(nullptr, const_cast<uint8_t *>(none.dib.data()), text, &length, &level, 0,
                                         0, 0, 0),
                  -1301);
    }
    // The loop ends with the DIB-only folder bound, so the kit's own folder is bound again before
    // the card is read.
    BindFrom(Bin());
    const qxfix::Fixture card = Cheque(kCard, 3, 24);
    char text[256];
    int32_t length = sizeof text;
    char level = 0;
    ASSERT_EQ(QXReadBarcodesDriverLicense(nullptr, const_cast<uint8_t *>(card.dib.data()), 0, text, &length, &level, 0,
                                          nullptr, nullptr, 0, 0, 0, 0),
              0);
    EXPECT_STREQ(text, kCard);
    EXPECT_EQ(level, 3);
}
