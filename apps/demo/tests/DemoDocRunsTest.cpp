// The document runs against the scripted kit: each run's calls compared
// with transcripts, the windows and files it leaves.
#include "DemoDialogs.h"
#include "DemoDocRuns.h"
#include "DemoFrame.h"
#include "DemoImageWindow.h"
#include "DemoRuns.h"
#include "DemoUnit.h"
#include "Qxw31TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMdiSubWindow>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

using namespace qxw31;
using qxw31test::Joined;

namespace {

// One document run in a box: scripted kit, scripted operator, known settings and a real frame. The
// member order matters, because c is built from port, op and st, and the frame from c; members are
// created in the order declared and destroyed in reverse.
struct RunRig {
    qxw31test::ScriptedPort port;
    qxw31test::ScriptedOperator op;
    DemoState st;
    DemoContext c{port, op, st};
    std::unique_ptr<DemoFrame> frame;
    // Settings and unit configuration are filled in before the frame is made, so the frame never
    // sees a half-prepared state. Fields not assigned here keep what SetDefaults gave them; a test
    // that depends on one should set it itself.
    explicit RunRig(const std::string &name) {
        qxw31test::App();
        SetDefaults(st.settings);
        // The tests append file names directly to this path, so it has to end with a separator.
        st.programFolder = qxw31test::TempFolder(name);
        DemoSettings &s = st.settings;
        s.Stamp = 0;
        s.FrontPrintMode = 0;
        s.SignImages = 0;
        s.ScanMode = 5;
        s.Side = 'X';
        s.ClearBlack = 1;
        s.ScanDocType = 0;
        s.SaveImage = 0;
        s.FileFormat = 10;
        s.JpegQuality = 80;
        s.WaitTimeout = 'G';
        s.Beep = 0;
        s.Sorter = 1;
        s.NumDocument = 2;
        // A set of bits. The tests below use 0x01 for MICR, 0x02 for OCR, 0x04 for the barcode and
        // 0x10 for the DataMatrix, so 0x03 asks for MICR and OCR together.
        s.ReadOptions = 0x01;
        s.MicrCodelineType = 1;
        s.OcrUnit = 0;
        // The three windows hold different numbers, so the transcript shows which of them a call
        // was given.
        const float ocr[4] = {10, 20, 30, 40}, bar[4] = {1.5f, 2, 50, 10}, twoD[4] = {3, 4, 20, 20};
        std::copy(ocr, ocr + 4, s.OcrWindow);
        std::copy(bar, bar + 4, s.BarcodeWindow);
        std::copy(twoD, twoD + 4, s.Code2DWindow);
        s.BarcodeType = 53;
        s.DoubleLeafingMode = 1;
        s.DoubleLeafingValue = 50;
        s.DocLengthMin = 150;
        s.DocLengthMax = 215;
        s.UvPwmPercent = 80;
        s.UvHighContrast = 0;
        s.UvPwmExtra = 0;
        s.DocWaitSeconds = 5;
        s.SaveCodelineFile = 0;
        s.CheckCodeline = 0;
        s.StatusAfterDocument = 0;
        s.InkDiagnostic = 0;
        s.InkStopMode = 0;
        // The first document is therefore number 7 in titles and file names, and a run over two
        // documents must leave 9.
        s.DocumentCounter = 7;
        // An ATM unit: MICR, double leafing, ink-jet printer, UV front, ink detector.
        const uint8_t config[4] = {0x0D, 0x33, 0x05, 0x00};
        std::copy(config, config + 4, st.unitConfig);
        // Works on the bytes just copied into st, so it has to follow the copy and come before the
        // frame is built.
        DecodeUnitConfig(st);
        frame = std::make_unique<DemoFrame>(c);
        frame->resize(900, 700);
    }
    ~RunRig() {
        // The frame must go first: its windows and current images hold kit images, which would
        // still count as alive in the check below.
        frame.reset();
        EXPECT_EQ(port.liveImages, 0) << "images not given back";
    }
    // Appends to the queue, so a test can feed further documents between runs. In a document the
    // first text is the MICR codeline, the third the barcode read by the API, and the number after
    // it tells whether security ink is found.
    void feed(std::initializer_list<qxw31test::ScriptedPort::Document> docs) {
        port.documents.insert(port.documents.end(), docs.begin(), docs.end());
    }
    // Keeps the order of imageWindows(), in which the back of a document comes before its front.
    // With two documents scanned on both sides, index 1 is the first front and index 3 the second.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (QMdiSubWindow *w : frame->imageWindows())
            out.push_back(w->windowTitle().toStdString());
        return out;
    }
    std::vector<std::string> strips(int window) const {
        std::vector<std::string> out;
        // at() throws when there is no such window, which the test framework reports as a failure
        // instead of reading past the end.
        auto *w = qobject_cast<ImageWindow *>(frame->imageWindows().at(static_cast<size_t>(window))->widget());
        for (TextStrip *s : w->strips())
            out.push_back(s->text().toStdString());
        return out;
    }
};

// A file that cannot be opened gives an empty string, the same as an empty file. The empty braces
// stand for the end-of-stream iterator.
std::string FileText(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The two calls that open both kinds of run, made from the double leafing, document length and UV
// settings in RunRig. They take entries 0 and 1 of the journal, which the fixed indexes further
// down rely on.
constexpr const char *kSetUp = "QXConfigDoubleLeafingAndDocLength(1, 50, 150, 215) -> 0\n"
                               "QXModifyPWMUltraViolet(80, 0, 0) -> 0\n";

}  // namespace

TEST(DocumentRuns, AutomaticRunWithMicr) {
    RunRig r("auto-micr");
    r.feed({{"<111<", "", "", 1}, {"<222<", "", "", 0}});
    EXPECT_EQ(AutoDocHandleLoop(r.c, *r.frame), 0);
    // Compares the whole transcript, so an extra, missing or reordered call fails the test.
    // NumDocument is 2, hence one QXAutoDocHandle followed by two QXGetDocData.
    EXPECT_EQ(Joined(r.port.journal),
              std::string(kSetUp) +
                  "QXViewOCRRectangle(0, 0) -> 0\n"
                  "QXBuilderSetting(stop 0, wait 5, others 0) -> 0\n"
                  "QXAutoDocHandle(0, 0, 1, 5, feeder 0, sorter 1, 2, 1, X, 0, 0, Images, \"Image_\", 10, 20, 30, "
                  "40, 10, 10, 80, 0, 1, G, 0) -> 0\n"
                  "QXGetDocData() -> 0\n"
                  "QXGetDocData() -> 0\n");
    // Ink value 1 gives the plain "detected" title and 0 the "Error" one. The ink result appears
    // on the front alone, while both sides carry the document number.
    EXPECT_EQ(r.titles(), (std::vector<std::string>{"1 - Back 7", "1 - Front 7 - Security ink detected", "2 - Back 8",
                                       "2 - Front 8 - Error - Security ink NOT detected"}));
    EXPECT_EQ(r.strips(3), std::vector<std::string>{"<222<"});
    EXPECT_EQ(r.st.settings.DocumentCounter, 9);
    EXPECT_EQ(r.st.lastCodeline, "<222<");
    EXPECT_TRUE(r.op.journal.empty()) << Joined(r.op.journal);
    // After the run the frame still holds the last front and rear image, which the image commands
    // work on later.
    EXPECT_NE(r.frame->currentFrontDib(), nullptr);
    EXPECT_NE(r.frame->currentRearDib(), nullptr);
}

TEST(DocumentRuns, AutomaticRunReadsOcrFontXAsEfWithOptionX) {
    RunRig r("auto-ocr");
    r.st.settings.ReadOptions = 0x03;
    std::strcpy(r.st.settings.OcrCodelineType, "X");
    r.st.settings.NumDocument = 1;
    r.feed({{"<111<", "", ""}});
    EXPECT_EQ(AutoDocHandleLoop(r.c, *r.frame), 0);
    const std::string journal = Joined(r.port.journal);
    // The third argument stays 1, as with MICR alone. The OCR part of the 0x03 options is not
    // asked of the unit but read from the image afterwards.
    EXPECT_NE(journal.find("QXAutoDocHandle(0, 0, 1, 5, feeder 0, sorter 1, 1, "), std::string::npos) << journal;
    // The OCR read can come only after QXGetDocData has delivered the image. The window 10, 20,
    // 30, 40 is OcrWindow, and font "X" from the settings arrives as "EF" with X as the option.
    EXPECT_NE(journal.find("QXGetDocData() -> 0\n"
                           "QXCodelineReadFromBitmap(image, \"EF\", 0, 10, 20, 30, 40, 1, X, 256) -> 0\n"),
              std::string::npos)
        << journal;
    // The image's codeline comes first among the texts read.
    EXPECT_EQ(r.st.lastCodeline, "OCR1");
    EXPECT_EQ(r.strips(1), (std::vector<std::string>{"<111<", "OCR1"}));
}

TEST(DocumentRuns, AutomaticRunChecksMicroHoles) {
    RunRig r("auto-holes");
    DemoSettings &s = r.st.settings;
    // OCR without MICR. Together with type "M" this switches the run to QXGetDocDataMH, which also
    // brings the result of the hole check.
    s.ReadOptions = 0x02;
    std::strcpy(s.OcrCodelineType, "M");
    s.SaveCodelineFile = 1;
    s.NewCodelineFile = 1;
    s.Side = 'N';
    r.feed({{"<1<", "", "", 1, false, 1, "F1", "B1"}, {"<2<", "", "", 1, false, 0, "F2", "B2"}});
    EXPECT_EQ(AutoDocHandleLoop(r.c, *r.frame), 0);
    const std::string journal = Joined(r.port.journal);
    // OCR asked with side None reads the front.
    EXPECT_NE(journal.find("QXAutoDocHandle(0, 0, 77, 5, feeder 0, sorter 1, 2, 1, F, "), std::string::npos) << journal;
    // The first document's image is read before the second document is fetched, so a document is
    // finished before the next one starts. The window 136, 15, 38, 7 is not the OcrWindow of the
    // settings, which holds 10, 20, 30, 40.
    EXPECT_NE(journal.find("QXGetDocDataMH(1, 0, 1) -> 0\n"
                           "QXCodelineReadFromBitmap(image, \"G\", 0, 136, 15, 38, 7, 1, N, 256) -> 0\n"
                           "QXGetDocDataMH(1, 0, 1) -> 0\n"),
              std::string::npos)
        << journal;
    // The second document was fed with 0 for the holes, so its front codeline gets the "NOT
    // passed" text, and this longer text is what is kept as the last codeline.
    EXPECT_EQ(r.st.lastCodeline, "F2 - Verification Holes NOT passed !");
    EXPECT_EQ(r.strips(1), (std::vector<std::string>{"<1<", "F1 - Verification Holes PASSED !", "B1"}));
    // NewCodelineFile gives a fresh file with the heading row. Y and N follow the hole results 1
    // and 0, and the codelines stand here without the verification text shown in the window.
    EXPECT_EQ(FileText(r.st.programFolder + "CodelineMicroHolesQX31.txt"),
              "Validation,Codeline Front,Codeline Rear,Codeline Arabic,Codeline MICR\n"
              "Y,F1,B1,ARABIC,<1<\n"
              "N,F2,B2,ARABIC,<2<\n");
}

TEST(DocumentRuns, AutomaticRunCollectsFurtherBarcodesBehindTheFirst) {
    RunRig r("auto-barcodes");
    DemoSettings &s = r.st.settings;
    s.ReadOptions = 0x04 | 0x10;
    s.NumDocument = 1;
    r.feed({{"", "", "API1"}});
    // Handed out one per QXGetNextBarcode call. The third call finds none left and answers 13,
    // which ends the collecting without a message box.
    r.port.nextBarcodes = {"NEXT1", "NEXT2"};
    EXPECT_EQ(AutoDocHandleLoop(r.c, *r.frame), 0);
    const std::string journal = Joined(r.port.journal);
    // The API reads the barcode in its window; the DataMatrix is the program's.
    EXPECT_NE(journal.find("QXAutoDocHandle(0, 0, 53, 5, feeder 0, sorter 1, 1, 1, X, 0, 0, Images, \"Image_\", 1.5, "
                           "2, 50, 10, 10, "),
              std::string::npos)
        << journal;
    // The numbers 3, 4, 20, 20 are Code2DWindow, in contrast to the 1.5, 2, 50, 10 of
    // BarcodeWindow sent with QXAutoDocHandle above.
    EXPECT_NE(journal.find("QXGetDocData() -> 0\n"
                           "QXReadBarcodeFromBitmap(61, 3, 4, 20, 20, 1019) -> 0\n"
                           "QXGetNextBarcode(512) -> 0\n"
                           "QXGetNextBarcode(512) -> 0\n"
                           "QXGetNextBarcode(512) -> 13\n"),
              std::string::npos)
        << journal;
    // The order of the strips is the order of reading: the API's barcode, the DataMatrix from the
    // image, then the further ones.
    EXPECT_EQ(r.strips(1), (std::vector<std::string>{"API1", "BC1-DM", "NEXT1", "NEXT2"}));
}

// Runs a table of ways an automatic run can end, checking the answer, the number of documents
// collected and the boxes shown, and then looks at the titles after a double leafing.
TEST(DocumentRuns, AutomaticRunEndings) {
    struct Case {
        const char *name;
        uint16_t numDocument;
        int stopOnError;
        std::vector<int32_t> replies;  // of QXGetDocData
        int documents;                 // fed
        int32_t answer;
        int collected;                 // QXGetDocData calls
        const char *boxes;
    };
    // In the first row the fourth reply is 1, feeder empty, so four calls are made for three
    // documents. In the second, reply 7 does not stop the run and all three documents are
    // collected. The last two differ in stopOnError: with it the '!' in the first codeline ends
    // the run after one call, without it both documents are collected.
    const Case cases[] = {
        // NumDocument 0: until the feeder runs empty.
        {"until empty", 0, 0, {0, 0, 0, 1}, 3, 1, 4, "box [QX31 ERROR] QX31_GetDocData\n\nQX31_FEEDER_EMPTY\n"},
        {"double leafing goes on", 3, 0, {7, 0, 0}, 3, 0, 3, ""},
        {"'!' stops on error", 3, 1, {0, 0, 0}, 3, 0, 1, ""},
        {"'!' without the option", 2, 0, {0, 0}, 2, 0, 2, ""},
    };
    for (const Case &k : cases) {
        // A new rig for each case, so journal, counter and windows start afresh and the image
        // count is checked per case when the rig is destroyed.
        RunRig r(std::string("auto-end"));
        r.st.settings.NumDocument = k.numDocument;
        r.st.stopOnError = k.stopOnError;
        // The codeline contains '!' in all the rows, so the first two also show that the character
        // alone does not stop a run.
        for (int i = 0; i < k.documents; ++i)
            r.feed({{"<12!3<", "", ""}});
        r.port.replies["QXGetDocData"] = {k.replies.begin(), k.replies.end()};
        EXPECT_EQ(AutoDocHandleLoop(r.c, *r.frame), k.answer) << k.name;
        int calls = 0;
        // rfind with position 0 tests for a prefix, and the comparison adds 1 or 0. The bracket in
        // the text keeps QXGetDocDataMH out of the count.
        for (const std::string &l : r.port.journal)
            calls += l.rfind("QXGetDocData(", 0) == 0;
        EXPECT_EQ(calls, k.collected) << k.name;
        std::string boxes;
        for (const std::string &l : r.op.journal)
            boxes += l + "\n";
        EXPECT_EQ(boxes, k.boxes) << k.name;
        // Entry 4 follows the two set-up calls, QXViewOCRRectangle and QXBuilderSetting. The unit
        // gets NumDocument as it is set, including the 0 that stands for running until empty.
        const std::string autoCall = r.port.journal.at(4);
        EXPECT_NE(autoCall.find(", sorter 1, " + std::to_string(k.numDocument) + ", "), std::string::npos) << autoCall;
    }
    // A double leafing shows in the titles of the document's windows.
    RunRig r("auto-double");
    r.st.settings.NumDocument = 1;
    r.feed({{"<1<", "", ""}});
    r.port.replies["QXGetDocData"] = {7};
    EXPECT_EQ(AutoDocHandleLoop(r.c, *r.frame), 0);
    EXPECT_EQ(r.titles(), (std::vector<std::string>{"1 - Back 7 -*- Warning Double Leafing",
                                       "1 - Front 7 - Security ink detected -*- Warning Double Leafing"}));
    // A double leafed document still uses up its number: 7 becomes 8.
    EXPECT_EQ(r.st.settings.DocumentCounter, 8);
}

TEST(DocumentRuns, OneDocumentRunWithRetainAndRelease) {
    RunRig r("one-retain");
    DemoSettings &s = r.st.settings;
    // Sorter 0 keeps the document in the unit after the first pass. The run then shows the release
    // dialog and sends a second QXDocHandle built from the Second... settings.
    s.Sorter = 0;
    s.SecondSorter = 1;
    s.SecondSide = 'F';
    s.SecondStamp = 1;
    s.SecondPrintMode = 0;
    r.feed({{"<111<", "", ""}});
    // The answer 1 comes from the status read at the end, which finds the feeder empty, and not
    // from a failed call.
    EXPECT_EQ(DocHandleLoop(r.c, *r.frame), 1);
    // The first pass scans both sides from feeder 0 and asks for the ink result. The release
    // starts at feeder 1, stamps, scans the front, goes to sorter 1 and passes no ink buffer. The
    // codeline is read before the images, and in the first pass alone.
    EXPECT_EQ(Joined(r.port.journal),
              std::string(kSetUp) +
                  "QXBuilderSetting(stop 0, wait 5, others 0) -> 0\n"
                  "QXDocHandle(0, 0, 1, X, 5, feeder 0, sorter 0, G, 0, 0, &ink) -> 0\n"
                  "QXReadCodeline(256) -> 0\n"
                  "QXReadImage(1, X) -> 0\n"
                  "QXDocHandle(1, 0, 0, F, 5, feeder 1, sorter 1, G, 0, 0, none) -> 0\n"
                  "QXReadImage(1, F) -> 0\n"
                  "QXPeripheralStatus() -> 0\n");
    EXPECT_EQ(Joined(r.op.journal), "dialog 306\n");
    EXPECT_EQ(r.titles(), (std::vector<std::string>{"1 - Back 7", "1 - Front 7 - Security ink detected",
                                       "2 - Front 8 - Security ink detected"}));
    // One sheet, but two passes that each produced images, so the counter moves from 7 to 9 and
    // the released front is titled as number 8.
    EXPECT_EQ(s.DocumentCounter, 9);
}

TEST(DocumentRuns, EjectDocumentReleasesWithSorter5SideNoneNoWait) {
    RunRig r("one-eject");
    DemoSettings &s = r.st.settings;
    s.Sorter = 0;
    s.SecondSorter = 1;
    s.SecondPrintMode = 1;
    std::strcpy(s.SecondPrintText, "PAID");
    // Stands in for the user changing the dialog while it is open. The sorter becomes 5 after the
    // run has begun, so this shows that the release uses the settings as they are when the dialog
    // closes.
    r.op.editRelease = [](DemoSettings &x) { x.SecondSorter = 5; };
    r.feed({{"<111<", "", ""}});
    DocHandleLoop(r.c, *r.frame);
    const std::string journal = Joined(r.port.journal);
    // The endorsement is loaded as the dialog left it, the release itself
    // carries none.
    EXPECT_NE(journal.find("QXReadImage(1, X) -> 0\n"
                           "QXLoadString(N, 4, \"PAID\") -> 0\n"
                           "QXDocHandle(0, 0, 0, N, 5, feeder 1, sorter 5, G, 0, 0, none) -> 0\n"
                           "QXPeripheralStatus() -> 0\n"),
              std::string::npos)
        << journal;
    // Back and front of the first pass; the ejecting pass scans nothing and so adds no window.
    EXPECT_EQ(r.titles().size(), 2u);
}

TEST(DocumentRuns, OneDocumentReplies) {
    // 7 shows no box and counts; the ink rule answers 40.
    RunRig r("one-replies");
    DemoSettings &s = r.st.settings;
    r.feed({{"<1<", "", "", 0}});
    r.port.replies["QXDocHandle"] = {7};
    r.port.status[0] = 0x01;  // more documents in the feeder
    // The answer is 0 because the status byte set above reports more documents. Without it, the
    // status after the document would end the run with 1.
    EXPECT_EQ(DocHandleLoop(r.c, *r.frame), 0);
    EXPECT_TRUE(r.op.journal.empty()) << Joined(r.op.journal);
    EXPECT_EQ(r.titles(), (std::vector<std::string>{"1 - Back 7 -*- Warning Double Leafing",
                                       "1 - Front 7 - Error - Security ink NOT detected -*- Warning Double Leafing"}));
    EXPECT_EQ(s.DocumentCounter, 8);

    // Mode 1 answers 40 for a document without ink. Mode 2 is the reverse: the third document,
    // with ink, gives 40 and the fourth, without, gives 0.
    s.InkStopMode = 1;
    r.feed({{"<2<", "", "", 0}});
    EXPECT_EQ(DocHandleLoop(r.c, *r.frame), 40);
    s.InkStopMode = 2;
    r.feed({{"<3<", "", "", 1}});
    EXPECT_EQ(DocHandleLoop(r.c, *r.frame), 40);
    r.feed({{"<4<", "", "", 0}});
    EXPECT_EQ(DocHandleLoop(r.c, *r.frame), 0);
}

// Runs the one-document sequence repeatedly through RunDocuments and checks how many documents
// were handled and which answer ended it.
TEST(DocumentRuns, RepeatedOneDocumentRuns) {
    struct Case {
        const char *name;
        std::function<void(DemoSettings &)> set;
        int handled;  // QXDocHandle calls
        int32_t answer;
    };
    // NumDocument 0 in the first row means no fixed number, so all three documents are handled. In
    // the ink row the documents carry ink 1, 0, 1: the second breaks the rule of mode 1, so two of
    // the wanted three are handled and 40 is the answer.
    const Case cases[] = {
        // The status after the third document finds the feeder empty.
        {"ejected, until the feeder is empty", [](DemoSettings &s) { s.Sorter = 5; s.NumDocument = 0; }, 3, 1},
        {"card, two documents", [](DemoSettings &s) { s.ScanDocType = 1; s.NumDocument = 2; }, 2, 0},
        {"ink stop rule", [](DemoSettings &s) { s.InkStopMode = 1; s.NumDocument = 3; }, 2, 40},
        {"ink diagnostic", [](DemoSettings &s) { s.InkDiagnostic = 1; s.NumDocument = 1; }, 1, 0},
    };
    for (const Case &k : cases) {
        RunRig r("repeat");
        k.set(r.st.settings);
        r.feed({{"<1<", "", "", 1}, {"<2<", "", "", 0}, {"<3<", "", "", 1}});
        r.port.feederSensor = true;
        const int32_t answer = RunDocuments(r.c, *r.frame, 40005);
        int handled = 0;
        for (const std::string &l : r.port.journal)
            handled += l.rfind("QXDocHandle(", 0) == 0;
        EXPECT_EQ(handled, k.handled) << k.name;
        EXPECT_EQ(answer, k.answer) << k.name;
        // Entry 3 comes after the two set-up calls and QXBuilderSetting. It is the same in all the
        // rows, so none of these settings adds a call before the first document.
        EXPECT_EQ(r.port.journal.at(3).rfind("QXDocHandle(", 0), 0u) << k.name;
        EXPECT_TRUE(r.op.journal.empty()) << k.name << Joined(r.op.journal);
    }
}

TEST(DocumentRuns, OneDocumentRunNamesFilesByTheDocumentNumber) {
    RunRig r("one-files");
    DemoSettings &s = r.st.settings;
    s.SaveImage = 6;
    s.SaveCodelineFile = 1;
    s.NewCodelineFile = 1;
    // Keeps the feeder from being reported empty after the first document.
    r.port.status[0] = 0x01;
    r.feed({{"<1<", "", ""}, {"<2<", "", ""}});
    DocHandleLoop(r.c, *r.frame);
    DocHandleLoop(r.c, *r.frame);
    std::string saves;
    // Cuts the lines at "Images/", since the folder in front of it differs from run to run.
    for (const std::string &l : r.port.journal)
        if (l.rfind("QXSaveJPEG", 0) == 0)
            saves += l.substr(l.find("Images/")) + "\n";
    // The document number is padded to four digits, followed by FF for the front or BB for the
    // back. The second run goes on with 0008 and so does not overwrite the files of the first.
    EXPECT_EQ(saves, "Images/Image_0007FF.jpg) -> 0\nImages/Image_0007BB.jpg) -> 0\n"
                     "Images/Image_0008FF.jpg) -> 0\nImages/Image_0008BB.jpg) -> 0\n");
    // A new codeline file for the first document only.
    EXPECT_EQ(s.NewCodelineFile, 0);
    // Both codelines are there because the first document cleared NewCodelineFile and the second
    // was therefore appended.
    EXPECT_EQ(FileText(r.st.programFolder + "CodelineQX31.txt"), "<1<\n<2<\n");
}

TEST(DocumentRuns, InkDetectorRecordOfADocument) {
    RunRig r("ink-dump");
    DemoSettings &s = r.st.settings;
    s.InkDiagnostic = 1;
    s.NumDocument = 1;
    r.port.status[0] = 0x01;
    // Two bytes of one value, low byte first: 0x34 and 0x12 make 0x1234, which is the 4660 looked
    // for in the record.
    r.port.inkBytes[0] = 0x34;
    r.port.inkBytes[1] = 0x12;
    // Table B's read fails: an empty field, not what the buffer held.
    r.port.replies["QXInkDetectionReadBytes"] = {0, -1, 0};
    r.feed({{"<1<", "", "", 1}});
    DocHandleLoop(r.c, *r.frame);
    const std::string line = FileText(r.st.programFolder + "Dati/InkDetectorData.txt");
    ASSERT_FALSE(line.empty());
    // stamp, codeline, ink, width of 40 pixels at 200 dpi
    EXPECT_NE(line.find(",<1<,1,5.1,4660,0,"), std::string::npos) << line;
    // 43690 is 0xAAAA, what two leftover bytes of 0xAA would give if the failed read's buffer were
    // written out as data.
    EXPECT_EQ(line.find("43690"), std::string::npos) << line;
    struct stat info {};
    ASSERT_EQ(::stat((r.st.programFolder + "Dati/Temp").c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions. 0700 gives access to the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::string saves;
    for (const std::string &l : r.port.journal)
        if (l.rfind("QXSaveJPEG", 0) == 0)
            saves += l;
    EXPECT_NE(saves.find("Dati/Temp/20"), std::string::npos) << saves;
}

TEST(DocumentRuns, ImagesReadAgainInAColourOrWhole) {
    struct Case {
        char side;
        uint16_t colour;
        char code;
    };
    // The letter depends on side and colour together: colour 1 is G for the front but Y for both
    // sides. With side N the chosen colour makes no difference and N is sent.
    for (const Case &k : {Case{'F', 1, 'G'}, Case{'F', 3, 'I'}, Case{'B', 2, 'D'}, Case{'X', 1, 'Y'},
                          Case{'X', 2, 'W'}, Case{'X', 3, 'Z'}, Case{'N', 1, 'N'}}) {
        RunRig r("single-colour");
        r.st.settings.Side = k.side;
        r.st.settings.SingleColour = k.colour;
        ReadSingleColour(r.c, *r.frame);
        EXPECT_NE(Joined(r.port.journal).find(std::string("QXReadImage(1, ") + k.code + ") -> 0\n"), std::string::npos)
            << k.side << k.colour << "\n" << Joined(r.port.journal);
    }
    RunRig r("reload");
    ReloadImage(r.c, *r.frame);
    // Reloading opens the unit, reads both sides and closes it again, without running a document.
    // That is why the titles below carry neither a window number nor a document number.
    EXPECT_EQ(Joined(r.port.journal), "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0\n"
                                      "QXConnectDiagnostica(31) -> 0\n"
                                      "QXReadImage(1, X) -> 0\n"
                                      "QXDisconnect() -> 0\n");
    EXPECT_EQ(r.titles(), (std::vector<std::string>{"Back", "Front"}));
    // Cancel of dialog 147 reads nothing; an open that fails ends at its box.
    r.port.journal.clear();
    r.op.colourAnswers = {2};
    ReadSingleColour(r.c, *r.frame);
    EXPECT_TRUE(r.port.journal.empty());
    r.port.replies["QXConnectDiagnostica"] = {-5};
    ReloadImage(r.c, *r.frame);
    EXPECT_EQ(r.op.journal.back(), "box [QX31 ERROR] UNKNOWN REPLY CODE NUMBER -5");
    // The failed open is the last call: there is no connection, so no QXDisconnect follows.
    EXPECT_EQ(r.port.journal.back(), "QXConnectDiagnostica(31) -> -5");
}

TEST(DocumentRuns, ImageCommandsOnTheLastDocument) {
    RunRig r("image-commands");
    HANDLE front = nullptr, rear = nullptr;
    // Calls the scripted kit directly to obtain two images without running a document. The null
    // pointers leave out the second pair of images.
    r.port.QXReadImage(0, nullptr, 1, 'X', 0, 0, &front, &rear, nullptr, nullptr);
    // Hands both images to the frame, which gives them back when it is destroyed; the check in
    // ~RunRig would otherwise count them.
    r.frame->takeCurrentImages(front, rear);
    r.port.journal.clear();
    const std::string open = "QXSetIPAddress(31, 127.0.0.1, 4000) -> 0\nQXConnectDiagnostica(31) -> 0\n";

    ImageCommand(r.c, *r.frame, kConvertToBwCommand);
    // Two conversions are made, mode 4 with 450 and mode 6 with 8, each for the front and then the
    // rear. The values are the ones ThresholdInputDialog opens with.
    EXPECT_EQ(Joined(r.port.journal), open + "QXConvertImageToBW(4, image, 450) -> 0\n"
                                             "QXConvertImageToBW(4, image, 450) -> 0\n"
                                             "QXConvertImageToBW(6, image, 8) -> 0\n"
                                             "QXConvertImageToBW(6, image, 8) -> 0\n"
                                             "QXDisconnect() -> 0\n");
    const std::string noInk = " - Error - Security ink NOT detected";
    // The second conversion's windows are numbered 101, which tells them from the first pair. No
    // ink result belongs to these images, so the fronts carry the "NOT detected" text.
    EXPECT_EQ(r.titles(), (std::vector<std::string>{" Back 1", " Front 1" + noInk, " Back 101", " Front 101" + noInk}));

    // "CutWindow" holds X, Y, height, width; the cut takes width before height.
    r.port.journal.clear();
    const float window[4] = {1, 2, 30, 40};
    std::copy(window, window + 4, r.st.settings.CutWindow);
    r.st.settings.CutUnit = 1;
    ImageCommand(r.c, *r.frame, kCutImageCommand);
    // The stored window {1, 2, 30, 40} arrives as 1, 2, 40, 30, with the unit 1 in front of it.
    // Both sides are cut with the same window.
    EXPECT_EQ(Joined(r.port.journal), open + "QXCutImage(image, 1, 1, 2, 40, 30) -> 0\n"
                                             "QXCutImage(image, 1, 1, 2, 40, 30) -> 0\n"
                                             "QXDisconnect() -> 0\n");

    // A failed front stops the rear; the box names the call.
    r.port.journal.clear();
    r.op.journal.clear();
    r.op.imageValues = {-1200};
    r.port.replies["QXImageBrightness"] = {-7};
    ImageCommand(r.c, *r.frame, kBrightnessCommand);
    // The unit is closed even though the call failed, so a later command can open it again. The
    // value -1200 is passed on as entered.
    EXPECT_EQ(Joined(r.port.journal), open + "QXImageBrightness(image, -1200) -> -7\nQXDisconnect() -> 0\n");
    // An ASSERT, because the lines below index the journal and must not run when it is shorter.
    ASSERT_EQ(r.op.journal.size(), 2u);
    EXPECT_EQ(r.op.journal[0], "dialog 322 brightness");
    EXPECT_EQ(r.op.journal[1].rfind("box [QX31 ERROR] QX31_ImageBrightness", 0), 0u) << r.op.journal[1];
}

TEST(ReleaseDocumentDialog, OpeningEjectAndSort) {
    qxw31test::App();
    DemoSettings s;
    SetDefaults(s);
    s.SecondPrintMode = 1;
    s.SecondPrintBold = 1;
    s.SecondSide = 'B';
    s.SecondStamp = 0;
    s.SecondSorter = 5;
    // The first byte decides whether printing is offered: 0x08 stands for an ink-jet printer. The
    // second dialog below opens with zeros and has button 1210 disabled.
    const uint8_t printer[3] = {0x08, 0, 0}, none[3] = {0, 0, 0};
    {
        ReleaseDocumentDialog d(s, printer);
        // Eject: only "None" and the eject box stay.
        EXPECT_TRUE(d.button(1211)->isChecked());
        EXPECT_TRUE(d.button(1044)->isChecked());
        for (int id : {1041, 1042, 1043, 1044, 1006, 1120, 1210})
            EXPECT_FALSE(d.button(id)->isEnabled()) << id;
        d.button(1211)->click();
        // Unticking eject puts 1 in the settings at once, before acceptChoices. The side, stamp
        // and print choices are checked after it.
        EXPECT_EQ(s.SecondSorter, 1);  // at once
        for (int id : {1041, 1042, 1043, 1044, 1006, 1120, 1210})
            EXPECT_TRUE(d.button(id)->isEnabled()) << id;
        d.button(1042)->click();
        d.button(1006)->click();
        d.button(1120)->click();
        d.acceptChoices();
        EXPECT_EQ(d.result(), 1);
        EXPECT_EQ(s.SecondSide, 'F');
        EXPECT_EQ(s.SecondStamp, 1);
        EXPECT_EQ(s.SecondPrintMode, 0);
        // Turning the print off leaves the bold flag as it was, so the choice is still there when
        // printing is switched on again.
        EXPECT_EQ(s.SecondPrintBold, 1);
    }
    {
        ReleaseDocumentDialog d(s, none);
        // The second dialog opens on the settings the first one left: side 'F' selects 1042, and
        // sorter 1 leaves eject unticked.
        EXPECT_TRUE(d.button(1042)->isChecked());
        EXPECT_FALSE(d.button(1210)->isEnabled());  // no ink-jet printer
        // Ticking eject writes sorter 5 and moves the side to "None", the state in which the first
        // dialog opened.
        d.button(1211)->click();
        EXPECT_EQ(s.SecondSorter, 5);
        EXPECT_TRUE(d.button(1044)->isChecked());
    }
}

TEST(SmallDialogs, SingleColourAndThreshold) {
    qxw31test::App();
    DemoSettings s;
    SetDefaults(s);
    s.SingleColour = 2;
    {
        SingleColourDialog d(s);
        // Colour 2 opens with button 1071 chosen, and 1072 is stored as 3 on accepting.
        EXPECT_TRUE(d.button(1071)->isChecked());
        d.button(1072)->click();
        d.acceptColour();
        EXPECT_EQ(d.result(), 1);
        EXPECT_EQ(s.SingleColour, 3);
    }
    ThresholdInputDialog t;
    EXPECT_EQ(t.edit(1073)->text().toStdString(), "450");
    EXPECT_EQ(t.edit(1074)->text().toStdString(), "8");
    EXPECT_TRUE(t.edit(1074)->isEnabled());
    // The ranges of the labels are not enforced.
    t.edit(1073)->setText(QStringLiteral("700"));
    // Both values go past the usual limits on purpose and must come back from acceptValues
    // unchanged, neither clamped nor refused.
    t.edit(1074)->setText(QStringLiteral("20"));
    t.acceptValues();
    EXPECT_EQ(t.filter(), 700);
    EXPECT_EQ(t.threshold(), 20);
}
