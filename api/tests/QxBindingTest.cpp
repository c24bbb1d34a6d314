/*
 * Checks which optional libraries the API binds from its folder and when it lets them go. Each
 * test copies small prepared libraries into a temporary folder in which the API was restarted,
 * triggers the binding directly or through a connect, and then asks for modules and entries. The
 * bound libraries are process-wide state, so they are unloaded both before and after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "QxApi.h"
#include "QxApiTestSupport.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"

namespace {

// Test libraries built by tests/CMakeLists.txt, one folder per variant.
std::string TestLib(const std::string &variant, const std::string &name) {
    // The variant names only the source folder: "decod_full" and "DvkDecod" give
    // decod_full/libDvkDecod.so below the test library directory.
    return std::string(QX_API_TESTLIB_DIR) + "/" + variant + "/lib" + name + ".so";
}

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseFixedClock();
        // Libraries bound earlier are dropped before the restart, so that the new folder alone
        // decides what is found.
        QxLibrariesUnloadAll();
        RestartLibraryIn(dir.path());
    }
    void TearDown() override {
        // Runs before the member dir is destroyed, so the libraries are unloaded and the API has
        // left the folder by the time it is removed.
        QxLibrariesUnloadAll();
        QxProcessDetach();
        QxProcessAttach(nullptr);
        UseRealClock();
    }
    void Place(const std::string &variant, const std::string &name) {
        // The copy loses the variant's name, so placing a second variant of a library replaces the
        // first.
        CopyFile(TestLib(variant, name), dir / ("lib" + name + ".so"));
    }
    TempFolder dir;
};

TEST_F(BindingTest, NothingPresentBindsNothing) {
    CaricamentoLibrerie();
    // Count is the end marker of the enumeration and serves as the loop bound, so a library added
    // before it is covered too.
    for (int i = 0; i < static_cast<int>(QxLib::Count); ++i)
        EXPECT_EQ(QxLibraryModule(static_cast<QxLib>(i)), nullptr) << QxLibraryFileName(static_cast<QxLib>(i));
    EXPECT_EQ(QxLibraryEntry(QxLib::Pixkit, "DIB_to_JPEG"), nullptr);
}

TEST_F(BindingTest, ALibraryWithItsKeyEntriesIsBound) {
    Place("decod_full", "DvkDecod");
    CaricamentoLibrerie();
    EXPECT_NE(QxLibraryModule(QxLib::DvkDecod), nullptr);
    using Fn = int (*)();
    FARPROC entry = QxLibraryEntry(QxLib::DvkDecod, "DECODE_GetVersion");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(reinterpret_cast<Fn>(entry)(), 3);
    EXPECT_NE(QxLibraryEntry(QxLib::DvkDecod, "DecodeChar"), nullptr);
    EXPECT_NE(QxLibraryEntry(QxLib::DvkDecod, "DECODE_ReadText"), nullptr);
    // A name outside the binding table gives null even though the library itself is bound.
    EXPECT_EQ(QxLibraryEntry(QxLib::DvkDecod, "NotInTheTable"), nullptr);
}

TEST_F(BindingTest, AMissingKeyEntryReleasesTheLibrary) {
    Place("decod_nokey", "DvkDecod");
    CaricamentoLibrerie();
    // One missing key entry undoes the whole binding: the module is released and its other entries
    // read as null too.
    EXPECT_EQ(QxLibraryModule(QxLib::DvkDecod), nullptr);
    EXPECT_EQ(QxLibraryEntry(QxLib::DvkDecod, "DecodeChar"), nullptr);
    EXPECT_EQ(QxLibraryEntry(QxLib::DvkDecod, "DECODE_ReadText"), nullptr);
}

TEST_F(BindingTest, OptionalEntriesMayBeMissingKeyOnesMayNot) {
    Place("imagepro_nowolf", "DvkImagePro");
    CaricamentoLibrerie();
    EXPECT_NE(QxLibraryModule(QxLib::DvkImagePro), nullptr);
    EXPECT_EQ(QxLibraryEntry(QxLib::DvkImagePro, "IMGBinarizeWolf"), nullptr);
    EXPECT_NE(QxLibraryEntry(QxLib::DvkImagePro, "IMGFree"), nullptr);

    // Unloading first makes the next load take the replaced file instead of the copy already in
    // memory.
    QxLibrariesUnloadAll();
    Place("imagepro_nofree", "DvkImagePro");
    CaricamentoLibrerie();
    EXPECT_EQ(QxLibraryModule(QxLib::DvkImagePro), nullptr);
    for (const char *name : {"IMGConvertFromDIB", "IMGBinarizeNick", "IMGBinarizeWolf", "IMGBinarizeSauvola",
                             "IMGConvertToDIB", "IMGFree"})
        EXPECT_EQ(QxLibraryEntry(QxLib::DvkImagePro, name), nullptr) << name;
}

TEST_F(BindingTest, PdfReaderOfTheOtherGenerationStaysWithItsOneEntry) {
    Place("pdf_ax", "DVKPdf");
    CaricamentoLibrerie();
    // The missing PDF_DecodeFileBmp does not release this library, because the one entry of the
    // other generation is enough to keep it.
    EXPECT_NE(QxLibraryModule(QxLib::DvkPdf), nullptr);
    EXPECT_EQ(QxLibraryEntry(QxLib::DvkPdf, "PDF_DecodeFileBmp"), nullptr);
    EXPECT_NE(QxLibraryEntry(QxLib::DvkPdf, "AxPdf417ReadDIB"), nullptr);
}

TEST_F(BindingTest, ALibraryThatAppearsLaterIsBoundAtTheNextConnect) {
    SHORT hConnect = 0;
    // Model 1234 is refused with -1000 both times. The connect still looks for libraries before it
    // answers, which is why the second one finds the file placed in between.
    EXPECT_EQ(QXConnect(nullptr, nullptr, 1234, &hConnect), -1000);
    EXPECT_EQ(QxLibraryModule(QxLib::DvkQRCode), nullptr);
    Place("qrcode", "DvkQRCode");
    EXPECT_EQ(QXConnect(nullptr, nullptr, 1234, &hConnect), -1000);
    EXPECT_NE(QxLibraryModule(QxLib::DvkQRCode), nullptr);
    EXPECT_NE(QxLibraryEntry(QxLib::DvkQRCode, "QRCODE_Decode"), nullptr);
}

TEST_F(BindingTest, TheCurrentDirectoryIsNeverChanged) {
    Place("decod_full", "DvkDecod");
    char before[4096], after[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    CaricamentoLibrerie();
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    // Makes sure that the test did not start inside the library folder, where a change into it
    // would go unnoticed.
    EXPECT_NE(std::string(before), dir.path());
}

TEST_F(BindingTest, DetachLetsGoOfItsEightLibrariesOnly) {
    Place("decod_full", "DvkDecod");
    Place("imagepro_nowolf", "DvkImagePro");
    CaricamentoLibrerie();
    ASSERT_NE(QxLibraryModule(QxLib::DvkDecod), nullptr);
    QxLibrariesUnloadAtDetach();
    EXPECT_EQ(QxLibraryModule(QxLib::DvkDecod), nullptr);
    // DvkImagePro is not among those released at detach and stays bound until TearDown unloads
    // everything.
    EXPECT_NE(QxLibraryModule(QxLib::DvkImagePro), nullptr);
}

} // namespace
