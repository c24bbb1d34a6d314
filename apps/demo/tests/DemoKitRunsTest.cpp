// Document runs of the demo on a simulated QX31 through libQxApi.so: the
// run commands of the frame with the unit's manifest of what it fed.  Each
// test has its own scenario (the environment names it); a test whose
// scenario is not the one set skips.
#include "DemoFrame.h"
#include "DemoImageWindow.h"
#include "Qxw31TestSupport.h"
#include "QxPort.h"

#include <gtest/gtest.h>

#include <QMdiSubWindow>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <sstream>

using namespace qxw31;

namespace {

// Decodes the whole picture instead of trusting its header, so a file counts as readable only when
// libjpeg gets through every scanline without a fatal error. A file that can't be opened, or a
// picture with a side of 100 pixels or less, also gives false.
bool JpegReads(const std::string &path) {
    struct Error {
        jpeg_error_mgr mgr;
        jmp_buf jump;
    };
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // Zeroed first, because jpeg_destroy_decompress below runs on every path, also after a jump
    // out of jpeg_create_decompress.
    jpeg_decompress_struct info{};
    Error error{};
    info.err = jpeg_std_error(&error.mgr);
    // libjpeg's own error_exit ends the process, which would take the whole test program down. The
    // handler must not return to libjpeg, so it jumps back to the setjmp. The cast from p->err to
    // Error holds only while mgr is the first member of Error.
    error.mgr.error_exit = [](j_common_ptr p) { longjmp(reinterpret_cast<Error *>(p->err)->jump, 1); };
    bool good = false;
    if (setjmp(error.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, f);
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && jpeg_start_decompress(&info)) {
            std::vector<JSAMPLE> row(info.output_width * info.output_components);
            JSAMPROW rows[1] = {row.data()};
            // jpeg_read_scanlines moves output_scanline forward itself, which ends the loop. The
            // one row buffer is overwritten each time, as only the decoding matters here and not
            // the pixels.
            while (info.output_scanline < info.output_height)
                jpeg_read_scanlines(&info, rows, 1);
            jpeg_finish_decompress(&info);
            good = info.output_width > 100 && info.output_height > 100;
        }
    }
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return good;
}

// The codelines of the manifest, in feeding order.
std::vector<std::string> Manifest(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first blank separates, so a line "1 <12 34<" gives "<12 34<" with its inner
        // blank kept. A line without a blank adds an empty codeline instead of being dropped, so
        // the entries still match the lines of the file one to one.
        const auto blank = line.find(' ');
        out.push_back(blank == std::string::npos ? std::string() : line.substr(blank + 1));
    }
    return out;
}

// A file that can't be opened gives an empty list, so a comparison with a list of fed documents
// then fails on its size.
std::vector<std::string> Lines(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The member order matters: c refers to port, op and st, so they are built before it, and frame,
// which is built from c, is destroyed before all four.
struct KitRunRig {
    std::unique_ptr<QxPort> port = MakeKitPort();
    qxw31test::ScriptedOperator op;
    DemoState st;
    DemoContext c{*port, op, st};
    std::unique_ptr<DemoFrame> frame;
    std::string manifest;

    // App() comes before the frame because Qt widgets need an existing application object. The
    // settings are filled with the defaults first and then overridden one by one, so SetDefaults
    // must stay above the assignments.
    explicit KitRunRig(const std::string &name) {
        qxw31test::App();
        SetDefaults(st.settings);
        st.programFolder = qxw31test::TempFolder(name);
        manifest = st.programFolder + "manifest.txt";
        // The environment belongs to the whole process, so the value is overwritten for each rig
        // and the manifest of an earlier test in the same process is not taken up again.
        setenv("QX_SIMULATOR_MANIFEST", manifest.c_str(), 1);
        DemoSettings &s = st.settings;
        s.ReadOptions = 0x01;
        s.MicrCodelineType = 1;
        s.ScanMode = 5;
        s.Side = 'X';
        s.Sorter = 1;
        s.SaveImage = 6;
        s.FileFormat = 10;
        s.JpegQuality = 80;
        s.SaveCodelineFile = 1;
        s.NewCodelineFile = 1;
        s.FrontPrintMode = 0;
        // The tests count from here: the first document handled is number 1, and the counter ends
        // one past the last.
        s.DocumentCounter = 1;
        frame = std::make_unique<DemoFrame>(c);
        frame->resize(1000, 760);
        frame->show();
    }
    // A run command whose "Document Handle" dialog ends with OK.
    void run(int command) {
        op.dialogAnswers = {1};
        frame->frameCommand(command);
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (QMdiSubWindow *w : frame->imageWindows())
            out.push_back(w->windowTitle().toStdString());
        return out;
    }
    // The strips of the window whose title holds text.
    std::vector<std::string> strips(const std::string &text) const {
        std::vector<std::string> out;
        for (QMdiSubWindow *w : frame->imageWindows())
            if (w->windowTitle().toStdString().find(text) != std::string::npos)
                for (TextStrip *s : qobject_cast<ImageWindow *>(w->widget())->strips())
                    out.push_back(s->text().toStdString());
        return out;
    }
    // The picture of the first window whose title holds text.
    QImage picture(const std::string &text) const {
        for (QMdiSubWindow *w : frame->imageWindows())
            if (w->windowTitle().toStdString().find(text) != std::string::npos)
                return qobject_cast<ImageWindow *>(w->widget())->canvas()->image();
        return QImage();
    }
    // The files of "Images" whose names end with suffix, in any case (the
    // API writes its extensions in capitals).
    std::vector<std::string> images(std::string suffix) const {
        // Both sides are brought to lower case, so "FF.jpg" finds "Image_0001FF.JPG" as well. The
        // cast to unsigned char is needed because tolower is undefined for negative values other
        // than EOF.
        for (char &ch : suffix)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(st.programFolder + "Images")) {
            std::string name = e.path().filename().string();
            for (char &ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // The length check comes first, because for a name shorter than the suffix the
            // subtraction would wrap around and compare would throw.
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(e.path().string());
        }
        // A directory iterator promises no order. Sorting lets a test compare the result with a
        // fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Looks for name anywhere in the variable, so a full path to a scenario file matches too. An unset
// variable gives false, and the test then skips.
bool ScenarioIs(const char *name) {
    const char *s = std::getenv("QX_SIMULATOR_SCENARIO");
    return s && std::string(s).find(name) != std::string::npos;
}

// Gives the first title that holds text, or an empty string when none does, so the callers use
// empty() as "no such window".
std::string Contains(const std::vector<std::string> &titles, const std::string &text) {
    for (const std::string &t : titles)
        if (t.find(text) != std::string::npos)
            return t;
    return std::string();
}

}  // namespace

// Three documents are followed from the manifest to each place where they must appear: a front and
// a back window, the front's first strip, the codeline file and two JPEG files per document.
TEST(KitRuns, ManualWithThreeDocuments) {
    if (!ScenarioIs("run-manual"))
        GTEST_SKIP() << "another scenario";
    KitRunRig r("kit-manual");
    r.op.editSettings = [](DemoSettings &s) { s.NumDocument = 3; };
    r.run(40005);
    const std::vector<std::string> fed = Manifest(r.manifest);
    ASSERT_EQ(fed.size(), 3u);
    const std::vector<std::string> titles = r.titles();
    for (int n = 1; n <= 3; ++n) {
        // The blank after the number of the front keeps " Front 1 " from also matching a title
        // with "Front 10".
        const std::string back = " Back " + std::to_string(n), front = " Front " + std::to_string(n) + " ";
        EXPECT_FALSE(Contains(titles, back).empty()) << back << "\n" << qxw31test::Joined(titles);
        ASSERT_FALSE(Contains(titles, front).empty()) << front << "\n" << qxw31test::Joined(titles);
        const std::vector<std::string> strips = r.strips(front);
        ASSERT_FALSE(strips.empty()) << front;
        // Documents count from 1 and the manifest from 0, so the window of document 3 is held
        // against fed[2].
        EXPECT_EQ(strips[0], fed[static_cast<size_t>(n - 1)]) << front;
    }
    EXPECT_EQ(Lines(r.st.programFolder + "CodelineQX31.txt"), fed);
    const std::vector<std::string> fronts = r.images("FF.jpg"), rears = r.images("BB.jpg");
    EXPECT_EQ(fronts.size(), 3u);
    EXPECT_EQ(rears.size(), 3u);
    for (const auto &files : {fronts, rears})
        for (const std::string &f : files)
            EXPECT_TRUE(JpegReads(f)) << f;
    EXPECT_TRUE(r.op.journal.size() == 1) << qxw31test::Joined(r.op.journal);  // the dialog only
    // The counter started at 1 and three documents went through, so the next number is 4.
    EXPECT_EQ(r.st.settings.DocumentCounter, 4);
    EXPECT_TRUE(r.frame->menusEnabled());
}

// With NumDocument at 0 the run is not limited to a count: it goes on past the double feed of
// document 2, takes document 3 and stops when the feeder is empty.
TEST(KitRuns, DoubleFeedGoesOnAndAnEmptyFeederEndsTheRun) {
    if (!ScenarioIs("run-double"))
        GTEST_SKIP() << "another scenario";
    KitRunRig r("kit-double");
    r.op.editSettings = [](DemoSettings &s) { s.NumDocument = 0; };
    r.run(40005);
    const std::vector<std::string> titles = r.titles();
    EXPECT_EQ(Contains(titles, " Front 1 ").find("Double Leafing"), std::string::npos) << qxw31test::Joined(titles);
    // The warning must stand in the titles of both sides of document 2.
    EXPECT_NE(Contains(titles, " Back 2").find(" -*- Warning Double Leafing"), std::string::npos)
        << qxw31test::Joined(titles);
    EXPECT_NE(Contains(titles, " Front 2 ").find(" -*- Warning Double Leafing"), std::string::npos)
        << qxw31test::Joined(titles);
    EXPECT_FALSE(Contains(titles, " Front 3 ").empty()) << qxw31test::Joined(titles);
    EXPECT_EQ(Manifest(r.manifest).size(), 3u);
    // Entry 0 comes from the dialog that starts the run and entry 1 reports the empty feeder. The
    // size is asserted because the next line indexes entry 1.
    ASSERT_EQ(r.op.journal.size(), 2u) << qxw31test::Joined(r.op.journal);
    EXPECT_NE(r.op.journal[1].find("QX31_FEEDER_EMPTY"), std::string::npos) << r.op.journal[1];
}

// Two plain single reads use up the numbers 1 and 2. A third run then handles one document in two
// passes, which take the numbers 3 and 4.
TEST(KitRuns, ReadOneDocTwiceAndARetainedDocumentReleased) {
    if (!ScenarioIs("run-single"))
        GTEST_SKIP() << "another scenario";
    KitRunRig r("kit-single");
    r.run(40002);
    r.run(40002);
    // Two pairs of files, each named by its document's number.
    EXPECT_EQ(r.images("FF.jpg"), (std::vector<std::string>{r.st.programFolder + "Images/Image_0001FF.jpg",
                                                              r.st.programFolder + "Images/Image_0002FF.jpg"}));
    EXPECT_EQ(r.images("BB.jpg").size(), 2u);
    for (const std::string &f : r.images(".jpg"))
        EXPECT_TRUE(JpegReads(f)) << f;
    const std::vector<std::string> fed = Manifest(r.manifest);
    ASSERT_EQ(fed.size(), 2u);
    EXPECT_EQ(Lines(r.st.programFolder + "CodelineQX31.txt"), fed);
    EXPECT_EQ(r.strips(" Front 2 "), std::vector<std::string>{fed[1]});

    // The journal is compared as a whole further down, so the entries of the first two runs have
    // to go.
    r.op.journal.clear();
    r.op.editSettings = [](DemoSettings &s) {
        s.Sorter = 0;
        s.SaveImage = 5;
        s.SecondSorter = 1;
        s.SecondSide = 'F';
    };
    r.run(40002);
    EXPECT_EQ(qxw31test::Joined(r.op.journal), "dialog 305 config 0D 33 05\ndialog 306\n");
    const std::vector<std::string> titles = r.titles();
    EXPECT_FALSE(Contains(titles, "1 - Front 3").empty()) << qxw31test::Joined(titles);
    EXPECT_FALSE(Contains(titles, "2 - Front 4").empty()) << qxw31test::Joined(titles);
    // From 1, the two single reads lead to 3 and the two passes of the last run to 5, although
    // only three documents were fed.
    EXPECT_EQ(r.st.settings.DocumentCounter, 5);
    // The release handles the retained cheque again: nothing more is fed,
    // and its front is the one the first pass read with the third codeline.
    const std::vector<std::string> after = Manifest(r.manifest);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(r.strips("1 - Front 3"), std::vector<std::string>{after[2]});
    const QImage retained = r.picture("1 - Front 3"), released = r.picture("2 - Front 4");
    // Two null images compare equal in QImage, so without this check two missing pictures would
    // pass as the same one.
    ASSERT_FALSE(released.isNull());
    EXPECT_EQ(released, retained);
    // Shows that the match above means something: the picture of another document is not equal to
    // it.
    EXPECT_NE(released, r.picture(" Front 2 "));
}
