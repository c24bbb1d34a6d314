// The demo's unit commands and image files on a simulated QX31 through
// libQxApi.so; the files read back by libjpeg, libtiff and libpng.
#include "DemoResults.h"
#include "DemoUnit.h"
#include "Qxw31TestSupport.h"
#include "QxWin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tiffio.h>

using namespace qxw31;

namespace {

// c holds references to the members above it, so it has to stay declared after port, op and st.
struct KitRig {
    std::unique_ptr<QxPort> port = MakeKitPort();
    qxw31test::ScriptedOperator op;
    DemoState st;
    DemoContext c{*port, op, st};
    KitRig() { SetDefaults(st.settings); }
};

// Runs once before the first test of the suite. The last argument 0 of setenv keeps a value that
// is already set, so a caller can choose another unit or scenario from outside.
class Kit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QX_SIMULATOR", "QX31", 0);
        setenv("QX_SIMULATOR_SCENARIO", QXW31_FIXTURES "/qx31-atm.scenario", 0);
    }
};

// 0 by 0 stands for "could not be read" in the file readers below, so a comparison with the size
// of a real image fails by itself.
struct Size {
    uint32_t width = 0, height = 0;
    bool operator==(const Size &o) const { return width == o.width && height == o.height; }
};

// mgr must stay the first member: the error handler gets only a pointer to mgr and casts it back
// to JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// The size is given only after every scanline has been decoded and the decompressor has finished.
// A file with a sound header and data that raises a fatal error therefore still gives 0 by 0.
Size JpegSize(const std::string &path) {
    Size out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    // Replaces the handler of libjpeg that would end the process. The jump lands in the else case
    // of the setjmp, where out is still 0 by 0 and the clean-up below runs as usual.
    error.mgr.error_exit = [](j_common_ptr p) { longjmp(reinterpret_cast<JpegError *>(p->err)->jump, 1); };
    if (setjmp(error.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, f);
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && jpeg_start_decompress(&info)) {
            std::vector<JSAMPLE> row(info.output_width * info.output_components);
            JSAMPROW rows[1] = {row.data()};
            while (info.output_scanline < info.output_height)
                jpeg_read_scanlines(&info, rows, 1);
            jpeg_finish_decompress(&info);
            out = {info.output_width, info.output_height};
        }
    }
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return out;
}

// Gives the size only when all strips decode. compression and bits are written as soon as the file
// opens, but stay as the caller set them when it does not.
Size TiffSize(const std::string &path, uint16_t *compression, uint16_t *bits) {
    Size out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The Defaulted form fills in the default of the TIFF format when a tag is absent, so both
    // values are set for a file that leaves them out.
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, bits);
    // Every strip must decode.
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(t)));
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s)
        if (TIFFReadEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0) {
            TIFFClose(t);
            return out;
        }
    TIFFClose(t);
    return {w, h};
}

// Uses the simplified API of libpng: the begin call reads the header, the finish call decodes the
// pixels, and the size counts only when both succeed.
Size PngSize(const std::string &path) {
    Size out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    // Has to be set between the two calls, because PNG_IMAGE_SIZE works out the buffer from it.
    // Gray means one byte per pixel, whatever depth the file has.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        out = {image.width, image.height};
    png_image_free(&image);
    return out;
}

// A DIB stored from the top row down has a negative biHeight, so its sign is dropped: -200 gives a
// height of 200. The header is copied out while the handle is locked, and the handle stays with
// the caller.
Size DibSize(HANDLE dib) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, GlobalLock(dib), sizeof h);
    GlobalUnlock(dib);
    return {static_cast<uint32_t>(h.biWidth), static_cast<uint32_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight)};
}

}  // namespace

TEST_F(Kit, PeripheralConfigurationListsTheUnitsFeatures) {
    KitRig r;
    ShowUnitConfiguration(r.c, 1);
    ASSERT_EQ(r.op.journal.size(), 1u) << qxw31test::Joined(r.op.journal);
    const std::string &box = r.op.journal[0];
    // rfind with position 0 can match only at the start, so this checks a prefix and not just that
    // the text occurs somewhere.
    EXPECT_EQ(box.rfind("box [Peripheral identify] Device Name : QX31", 0), 0u) << box;
    EXPECT_NE(box.find("Firmware Version : 3.50"), std::string::npos) << box;
    const std::string features = "\n\n" + std::string(qxw31test::kAtmUnitFeatures);
    // The feature list must be the very end of the box. Without this check a shorter box would
    // make the position in substr wrap around and throw.
    ASSERT_GE(box.size(), features.size());
    EXPECT_EQ(box.substr(box.size() - features.size()), features) << box;
    EXPECT_EQ(r.st.unitConfig[0], 0x0D);
    EXPECT_EQ(r.st.unitConfig[1], 0x33);
    EXPECT_EQ(r.st.unitConfig[2], 0x05);
}

TEST_F(Kit, PeripheralStatusIsOk) {
    KitRig r;
    ShowPeripheralStatus(r.c);
    ASSERT_EQ(r.op.statusViews.size(), 1u) << qxw31test::Joined(r.op.journal);
    const PeripheralStatusView &v = r.op.statusViews[0];
    EXPECT_EQ(v.senseText, "Peripheral Ok !");
    EXPECT_EQ(v.dialogId, 324);  // ATM unit, firmware 3: the ultrasonic sensor's dialog
    EXPECT_EQ(v.sensorText.rfind("Sensor status value :   0x", 0), 0u) << v.sensorText;
    EXPECT_FALSE(v.drawerShown);
}

TEST_F(Kit, ResetsAnswerOk) {
    KitRig r;
    // Each type must give its own box, so four resets leave four equal lines in the journal.
    for (char type : {'0', '1', 'Q', '9'})
        ResetUnit(r.c, type);
    EXPECT_EQ(qxw31test::Joined(r.op.journal), "box [Qxw31 tool test] Reset OK !\nbox [Qxw31 tool test] Reset OK !\n"
                                               "box [Qxw31 tool test] Reset OK !\nbox [Qxw31 tool test] Reset OK !\n");
}

// One document is read from the simulated unit, and its two images are saved in each format under
// test. The size in memory, taken before the first save, is what each file read back must match.
TEST_F(Kit, DocumentImagesAreFilesTheLibrariesRead) {
    KitRig r;
    r.st.programFolder = qxw31test::TempFolder("kitimages");
    // The result must be 0, so the folder may not exist yet: no files of an earlier run can be
    // mistaken for those of this one.
    ASSERT_EQ(::mkdir((r.st.programFolder + "Images").c_str(), 0755), 0);
    SHORT h = QX_INVALID_CONNECTION;
    ASSERT_EQ(r.port->QXConnect(nullptr, nullptr, 31, &h), 0);
    int32_t nr = 0;
    // The number written to nr ties the two calls together: QXReadImage below asks for the images
    // of just this document.
    ASSERT_EQ(QXDocHandle(h, nullptr, 0, 0, 1, 'X', 5, 0, 1, 'G', 0, &nr, 0, nullptr), 0);
    HANDLE front = nullptr, rear = nullptr;
    ASSERT_EQ(QXReadImage(h, nullptr, 1, 'X', 0, nr, &front, &rear, nullptr, nullptr), 0);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(rear, nullptr);
    const Size frontSize = DibSize(front);
    const Size rearSize = DibSize(rear);

    // The number is padded to four digits, so 7 gives Image_0007, with FF for the front and BB for
    // the rear. Saving leaves the handles usable, as front and rear are saved again below.
    SaveDocumentImages(r.c, 7, 10, front, rear);
    EXPECT_EQ(JpegSize(r.st.programFolder + "Images/Image_0007FF.jpg"), frontSize);
    EXPECT_EQ(JpegSize(r.st.programFolder + "Images/Image_0007BB.jpg"), rearSize);

    // A null handle leaves that side out, so a single side can be saved.
    SaveDocumentImages(r.c, 8, 75, front, nullptr);
    EXPECT_EQ(PngSize(r.st.programFolder + "Images/Image_0008FF.png"), frontSize);

    // Type 3 keeps the image's depth; the CCITT types are bitonal, compressed
    // as the image library chooses for the type.
    struct TiffCase {
        uint16_t format, number;
    };
    // The number 12345 is there for its length: four digits are a minimum, and a longer number
    // must come out whole.
    for (const TiffCase &k : {TiffCase{3, 9}, TiffCase{25, 10}, TiffCase{27, 11}, TiffCase{28, 12},
                              TiffCase{29, 12345}}) {
        SaveDocumentImages(r.c, k.number, k.format, nullptr, rear);
        // Set anew for each file, because TiffSize leaves them alone when the file does not open
        // and would otherwise show the values of the case before.
        uint16_t compression = 0, bits = 0;
        const std::string path = DocumentImagePath(r.st.programFolder, k.number, k.format, false);
        EXPECT_EQ(TiffSize(path, &compression, &bits), rearSize) << path;
        // Compares two truth values, so it checks both ways: format 3 must be uncompressed, and
        // each other format must not be.
        EXPECT_EQ(compression == COMPRESSION_NONE, k.format == 3) << path;
        EXPECT_EQ(bits, k.format == 3 ? 8 : 1) << path;
    }
    EXPECT_NE(DocumentImagePath(r.st.programFolder, 12345, 29, false).find("Images/Image_12345BB.tif"),
              std::string::npos);

    SaveDocumentImages(r.c, 13, 11, front, nullptr);
    HANDLE back = nullptr;
    // The BMP is read back through the port, which gives a new DIB that has to be freed on its
    // own, apart from front.
    ASSERT_EQ(r.port->DVKLoadDIBimage((r.st.programFolder + "Images/Image_0013FF.bmp").c_str(), &back), 0);
    EXPECT_EQ(DibSize(back), frontSize);
    EXPECT_EQ(r.port->QXFreeImage(nullptr, &back), 0);

    // The images belong to the test after QXReadImage and are freed one by one, before the
    // connection is closed.
    EXPECT_EQ(r.port->QXFreeImage(nullptr, &front), 0);
    EXPECT_EQ(r.port->QXFreeImage(nullptr, &rear), 0);
    EXPECT_EQ(r.port->QXDisconnect(h, nullptr), 0);
}

// The installed program started unattended by a user outside group scanner
// after root made the lock folder: the connect's box goes to stderr with
// the reply's text and why (folder, owner, group, mode, what to do), and
// the program ends by itself instead of waiting on the box.
TEST(DemoKit, UnattendedConnectOfAUserOutsideTheGroupSaysWhyAndEnds) {
    // Only root can switch to another user, and the lock folder in the expected message has to
    // belong to root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be another user";
    // The group is made only when getent does not find it, so the test can be repeated on the same
    // machine.
    ASSERT_EQ(std::system("getent group scanner >/dev/null || groupadd --system scanner"), 0);
    const std::string dir = qxw31test::TempFolder("outsider");
    for (const std::string &d : {dir, dir + "config", dir + "data"}) {
        mkdir(d.c_str(), 0777);
        // mkdir takes the bits of the umask away from its mode, so chmod sets 0777 again for the
        // other user to be able to write here.
        chmod(d.c_str(), 0777);
    }
    // The test's own folder above it, so that the user can reach in.
    const std::string own = dir.substr(0, dir.rfind('/', dir.size() - 2));
    chmod(own.c_str(), 0755);
    const std::string locks = dir + "locks";
    // Root's event makes the folder for the group, as root's first connect does.
    const char *before = std::getenv("QX_LOCK_DIR");
    // A copy, because a later setenv or unsetenv can make the pointer from getenv invalid. The
    // null check on before is still good afterwards, as it does not look at the text.
    const std::string kept = before != nullptr ? before : "";
    setenv("QX_LOCK_DIR", locks.c_str(), 1);
    HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, "made-by-root");
    ASSERT_NE(ev, nullptr);
    CloseHandle(ev);
    // Puts back what was there, and an unset variable becomes unset again instead of empty. The
    // program started below gets its lock folder on its own command line.
    if (before != nullptr)
        setenv("QX_LOCK_DIR", kept.c_str(), 1);
    else
        unsetenv("QX_LOCK_DIR");

    // setpriv changes to user and group 65534 and drops the further groups, so membership in
    // scanner can't come along from root. timeout ends a program that hangs and then exits with
    // 124, and 2>&1 brings stderr into the pipe that is read here.
    const std::string command = "timeout 120 setpriv --reuid=65534 --regid=65534 --clear-groups env "
                                "QT_QPA_PLATFORM=offscreen QX_SIMULATOR=QX31 QX_LOCK_DIR=" + locks +
                                " XDG_CONFIG_HOME=" + dir + "config XDG_DATA_HOME=" + dir + "data HOME=" + dir + " " +
                                QXW31_PATH + " --command 40019 --quit 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    // Reads up to the end of the output before pclose, so the program can't block on a full pipe
    // or lose its reader halfway.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    // WEXITSTATUS has a meaning only for a process that exited by itself and was not ended by a
    // signal, so this is asserted first.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_NE(WEXITSTATUS(status), 124) << "waited on a box\n" << output;
    EXPECT_NE(output.find("Qxw31: QX31 ERROR: QXConnect\n\nThe module was unable to execute command due to a system "
                          "error.\n\nPossible reasons: memory allocation error.\n\nWhy: lock folder \"" + locks +
                          "\" (owner root, group scanner, mode 2770) cannot be used by user nobody: no write access: "
                          "Permission denied; add the user to group scanner (then log in again) or set QX_LOCK_DIR "
                          "to a folder of the user's\n"),
              std::string::npos)
        << output;
}
