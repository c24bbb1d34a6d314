// The service tools' procedures against the scripted kit: the calls made,
// the boxes and the results, in order, as journals.
#include "DemoToolFakes.h"
#include "DemoToolTestImages.h"
#include "QxWin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <sys/stat.h>

using namespace qxw31;
using namespace qxw31tooltest;

namespace {

// Steps on by one character after a hit, so overlapping occurrences count too. The search is a
// plain substring match: a full argument list such as "QXDocHandle(0,0,1,N,42,0,0,W,0,0)" picks
// out one form of a call, while a bare name counts that call with whatever arguments and reply it
// had.
int Count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Binary mode keeps \r\n and control bytes as they are on disk, which the dump and signal checks
// depend on. A missing file reads as an empty string, so tests that need to prove a file's absence
// ask std::filesystem::exists instead.
std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

// Three documents at 85.9 % lead to one trimmer write, 100 to 124, and three more at 99.6 %
// confirm it. The whole journal is compared, so an extra call, a missing one or a swapped pair
// fails the test.
TEST(ToolProcedures, GainCalibrationCorrectsOnceAndVerifies) {
    ToolRig r;
    // The queued signals are handed out one per document, in order. A depth of 40 measures as 85.9
    // % and a depth of 26 as 99.6 %, so this first group is the one that asks for a correction.
    for (int d = 0; d < 3; ++d)
        r.tools.signals.push_back(MinimaSignal(50, 110, 40));
    for (int d = 0; d < 3; ++d)
        r.tools.signals.push_back(MinimaSignal(50, 110, 26));
    GainCalibrationButton(r.t, 0);
    const std::string doc = "QXDocHandle(0,0,1,N,21,0,1,W,0,0) -> 0\n";
    const std::string signal = "QXReadE13BSignal(16384) -> 0\n";
    const std::string codeline = "QXReadCodeline() -> 0\n";
    // Builds the journal line of one plotted signal: running document number, measured percent and
    // the trimmer in force. The title's spelling is part of the compared text. The width 5616
    // comes from 200 + 110 * 49 + 24 = 5614 rounded up to a multiple of 4.
    auto plot = [](int n, const char *p, int trimmer) {
        return "plot [" + std::to_string(n) + " Bitmap MICR Calibartion  -*-  " + p +
               ", Trimmer = " + std::to_string(trimmer) + "] 5616x280\n";
    };
    // The order inside a document matters here: signal, plot, then codeline. The trimmer is read
    // once, with the first document, and written between the third plot and the third codeline, so
    // that document is still finished before the fourth is fed. Plot numbers run on from 3 to 4
    // across the correction.
    EXPECT_EQ(r.journal(),
              "result 0 INSERT DOCUMENT !\n"
              "QXConnectDiagnostica(31) -> 0\n"
              "QXUnitIdentify() -> 0\n"
              "QXConfigDoubleLeafingAndDocLength(7, 50, 150, 230) -> 0\n" +
                  doc + "QXReadTrimmerMICR(0) -> 0\n" + signal + plot(1, "85.9", 100) + codeline +
                  doc + signal + plot(2, "85.9", 100) + codeline +
                  doc + signal + plot(3, "85.9", 100) + "QXSetTrimmerMICR(0, 124) -> 0\n" + codeline +
                  doc + signal + plot(4, "99.6", 124) + codeline +
                  doc + signal + plot(5, "99.6", 124) + codeline +
                  doc + signal + plot(6, "99.6", 124) + codeline +
                  "QXDisconnect() -> 0\n"
                  "result 2 Calibration OK !\n");
    // The plot title carries one decimal, so the tolerance of 0.05 asks the stored value to agree
    // with the 99.6 shown.
    EXPECT_NEAR(r.ts.micrPercent, 99.6f, 0.05f);
    EXPECT_EQ(r.st.settings.MicrCalTolMinus, 4);
    EXPECT_EQ(r.st.settings.MicrCalTolPlus, 4);
}

TEST(ToolProcedures, GainCalibrationOutsideTheAtmSortsEachDocument) {
    ToolRig r;
    // The configuration has to be changed before the run, because the calibration takes its
    // document handling from what the unit reports. With it the calls use 42 where the ATM run
    // above uses 21, and each document needs a second call to be sorted.
    r.port.config[1] = 0x13;  // no ATM configuration
    for (int d = 0; d < 6; ++d)
        r.tools.signals.push_back(MinimaSignal(50, 110, 26));
    float p = 0;
    // The last argument selects the trimmer: 1 here shows up as the first argument of
    // QXSetTrimmerMICR(1, 101), where the button with 0 gives QXSetTrimmerMICR(0, 124).
    EXPECT_EQ(GainCalibration(r.t, &p, 1), 0);
    const std::string j = r.journal();
    // Six documents mean six feeds that end in 0 and six separate sorting calls that end in 5. The
    // two counts have to agree, or a document would be left standing in the unit.
    EXPECT_EQ(Count(j, "QXDocHandle(0,0,1,N,42,0,0,W,0,0)"), 6);
    EXPECT_EQ(Count(j, "QXDocHandle(0,0,0,N,42,1,5,W,0,0)"), 6);
    // One more QXDocHandle, with 1 in the place of the 0 or 5, comes directly before the
    // disconnect. It has a different argument list and so does not disturb the two counts above.
    EXPECT_NE(j.find("QXDocHandle(0,0,1,N,42,0,1,W,0,0) -> 0\nQXDisconnect() -> 0\n"), std::string::npos);
    // 99.6 from the start: trunc(99.6) is 1 below the target, so 101 %.
    EXPECT_NE(j.find("QXSetTrimmerMICR(1, 101)"), std::string::npos);
}

// The signals that pass elsewhere have 50 minima; 49 and 51 are the nearest counts on each side,
// and both have to be rejected. Such a document shows 0.0 % and leaves the trimmer at 100.
TEST(ToolProcedures, GainCalibrationThreeBadDocuments) {
    for (int minima : {49, 51}) {
        ToolRig r;
        // A fourth signal is queued on purpose: the journal below stops after the third bad
        // document, so a calibration that went on feeding would find data and show up as extra
        // calls.
        for (int d = 0; d < 4; ++d)
            r.tools.signals.push_back(MinimaSignal(minima, 110, 40));
        GainCalibrationButton(r.t, 0);
        // The plot is as wide as the signal, rounded up to a multiple of 4. For 49 minima that is
        // 200 + 110 * 48 + 24 = 5504, for 51 it is 200 + 110 * 50 + 24 = 5724.
        const std::string width = std::to_string(RoundUp4(200 + 110 * (minima - 1) + 24));
        auto plot = [&](int n) {
            return "plot [" + std::to_string(n) + " Bitmap MICR Calibartion  -*-  0.0, Trimmer = 100] " + width +
                   "x280\n";
        };
        const std::string doc = "QXDocHandle(0,0,1,N,21,0,1,W,0,0) -> 0\nQXReadE13BSignal(16384) -> 0\n";
        // After the third bad document the box comes up at once, without the codeline read that
        // follows the first two. The unit is disconnected before the failed result is shown, and
        // no QXSetTrimmerMICR appears.
        EXPECT_EQ(r.journal(),
                  "result 0 INSERT DOCUMENT !\n"
                  "QXConnectDiagnostica(31) -> 0\n"
                  "QXUnitIdentify() -> 0\n"
                  "QXConfigDoubleLeafingAndDocLength(7, 50, 150, 230) -> 0\n"
                  "QXDocHandle(0,0,1,N,21,0,1,W,0,0) -> 0\n"
                  "QXReadTrimmerMICR(0) -> 0\n"
                  "QXReadE13BSignal(16384) -> 0\n" +
                      plot(1) + "QXReadCodeline() -> 0\n" + doc + plot(2) + "QXReadCodeline() -> 0\n" + doc +
                      plot(3) +
                      "box [QX31 ERROR] Document loose !!!\n\nChange Document !\n"
                      "QXDisconnect() -> 0\n"
                      "result 1 Calibration FAILED -*- Trimmer Value 0\n")
            << minima;
    }
}

// Two ways for the calibration to end early: a correction that cannot be used, found after three
// good documents, and a document of the wrong kind, found on the first one.
TEST(ToolProcedures, GainCalibrationEndings) {
    struct Case {
        const char *name;
        int depth;
        uint8_t trimmer;
        int32_t result;
        const char *text;
    };
    // Twice the target from a trimmer of 0 computes 0: -300, shown with the
    // reply box; a wrong document (minima closer than 100) ends at once.
    const Case cases[] = {
        {"trimmer 0 at twice the target", 26, 0, -300, "Calibration FAILED -*- Trimmer Value 0"},
    };
    for (const Case &c : cases) {
        ToolRig r;
        // Lowering the target to 50 makes the ordinary 99.6 % signal read as about twice the
        // target, so no special signal is needed to provoke the large correction.
        r.st.settings.MicrCalSignal = 50;
        r.tools.trimmer = c.trimmer;
        for (int d = 0; d < 3; ++d)
            r.tools.signals.push_back(MinimaSignal(50, 110, c.depth));
        GainCalibrationButton(r.t, 0);
        EXPECT_EQ(r.view.lastResult, c.text) << c.name;
        // The unusable value must not reach the unit: the failure is reported through the result
        // line and a box, and the trimmer stays as it was.
        EXPECT_EQ(Count(r.journal(), "QXSetTrimmerMICR"), 0) << c.name;
        EXPECT_NE(r.journal().find("box [QX31 ERROR] QX31_Open"), std::string::npos) << c.name;
    }
    ToolRig r;
    // A spacing of 60 is below the limit of 100 that separates this kind of document from others.
    // One signal is enough, since the run stops on it with -66.
    r.tools.signals.push_back(MinimaSignal(50, 60, 40));
    float p = 0;
    EXPECT_EQ(GainCalibration(r.t, &p, 0), -66);
    // The box is shown while the unit is still open; the disconnect follows directly, so this
    // early exit also releases the unit.
    EXPECT_NE(r.journal().find("box [QX31 ERROR] Wrong document or device assambled improperly !\n"
                               "QXDisconnect() -> 0\n"),
              std::string::npos);
}

TEST(ToolProcedures, TimeSampleCalibrationCountsThreeGoodDocuments) {
    ToolRig r;
    // Widths of 112 with the nominal value: three good documents.
    for (int d = 0; d < 3; ++d)
        r.tools.signals.push_back(ChequeSignal(31, 16));
    // Preset to 5 so that the 0.0 checked below can only come from the calibration writing its
    // result through the pointer.
    float p = 5;
    EXPECT_EQ(TimeSampleCalibration(r.t, &p, 0), 0);
    EXPECT_EQ(p, 0.0f);
    const std::string j = r.journal();
    // The value 100 is sent again for each of the three documents and is never altered, because
    // the measured widths already match the nominal one. The plots confirm it with Min and Max
    // both at 112.
    EXPECT_EQ(Count(j, "QXSetTimeSampleMICR(0, 100)"), 3);
    EXPECT_EQ(Count(j, "plot [Bitmap Width char E13B -*- PWM = 100 -*-Min = 112, Max = 112]"), 3);
    // A signal whose minima lie more than 30 apart is the wrong document.
    ToolRig w;
    // A spacing of 32 is just past the limit of 30, while the good documents above use 16. The
    // first such document ends the run.
    w.tools.signals.push_back(ChequeSignal(31, 32));
    EXPECT_EQ(TimeSampleCalibration(w.t, &p, 0), -66);
    EXPECT_NE(w.journal().find("box [QX31 ERROR] Wrong document or device assambled improperly !\n"
                               "QXDisconnect() -> 0\n"),
              std::string::npos);
}

// Step 3 may answer -387, which means the same document has to be inserted and measured again.
// Steps 1, 2 and 4 are run once, and the second document is asked for only after step 3 has given
// a positive value.
TEST(ToolProcedures, InkCalibrationRepeatsTheThirdStep) {
    ToolRig r;
    {
        // The inner block closes the stream, so the text is on disk before the calibration reads
        // it. The "# the first" after Doc1 has to be dropped together with the blanks before it,
        // since the prompt below reads exactly "SmplDoc 069".
        std::ofstream ini(r.st.programFolder + "InkDetector.ini");
        ini << "[Files]\nIniID=ID7\n[DocStats]\nDoc1=SmplDoc 069   # the first\nDoc2=SmplDoc 070\n";
    }
    // One queue serves the four steps, consumed call by call: 0 and 0 for steps 1 and 2, five
    // times -387 and then 300 for step 3, 0 for step 4. That makes nine replies for nine calls.
    r.port.replies["QXInkDetectorCalibration"] = {0, 0, -387, -387, -387, -387, -387, 300, 0};
    EXPECT_TRUE(InkDetectorCalibration(r.t, 250));
    const std::string prompt1 = "box [Qxw31 tool test] Insert the SmplDoc 069 in the feeder\n";
    std::string loop;
    // Each repetition asks for the document again before it measures, so prompt and call have to
    // appear in pairs. The sixth pair, with the answer 300, is written out in the expected
    // journal.
    for (int i = 0; i < 5; ++i)
        loop += prompt1 + "QXInkDetectorCalibration(3, 250) -> -387\n";
    EXPECT_EQ(r.journal(), "result 0 \n"
                           "QXConnectDiagnostica(31) -> 0\n"
                           "QXDoubleLeafingSensibility(0, 7) -> 0\n" +
                               prompt1 +
                               "QXPhotosCalibration(3) -> 0\n"
                               "QXInkDetectorCalibration(1, 250) -> 0\n"
                               "QXInkDetectorCalibration(2, 250) -> 0\n" +
                               loop + prompt1 +
                               "QXInkDetectorCalibration(3, 250) -> 300\n"
                               "box [Qxw31 tool test] Insert the SmplDoc 070 in the feeder\n"
                               "QXInkDetectorCalibration(4, 250) -> 0\n"
                               "QXDisconnect() -> 0\n"
                               "result 2 Calibration Ok !\n");
}

// Failures fall into two groups: those found in the ini file before the unit is opened, which
// leave no connection in the journal, and those found during the steps, which end with
// "Calibration Ko !".
TEST(ToolProcedures, InkCalibrationFailures) {
    struct Case {
        const char *name;
        const char *ini;
        std::deque<int32_t> replies;
        bool ok;
        const char *box;  // nullptr: none
    };
    // In step 3 an answer of 0 is a failure, though it means success in the other steps, and it
    // raises no error box. A missing Doc2 shows only after step 3 has answered 300, because that
    // name is first needed for step 4's prompt. "IniID=#none" leaves an empty ID once the comment
    // is cut and is reported like a missing file.
    const Case cases[] = {
        {"step 3 answers 0", "[Files]\nIniID=1\n[DocStats]\nDoc1=A\nDoc2=B\n", {0, 0, 0}, false, nullptr},
        {"missing parameter", "[Files]\nIniID=1\n[DocStats]\nDoc1=A\nDoc2=B\n", {0, -121}, false,
         "box [QX31 ERROR] Missing parameter \"NoiseMax\" in file ini"},
        {"no Doc2", "[Files]\nIniID=1\n[DocStats]\nDoc1=A\n", {0, 0, 300}, false,
         "box [QX31 ERROR] Missing Parameter 'Doc2' in Qx31_InkDetector.ini !"},
        {"no file", nullptr, {}, false, "box [QX31 ERROR] Missing file Qx31_InkDetector.ini !"},
        {"no IniID", "[Files]\nIniID=#none\n", {}, false, "box [QX31 ERROR] Missing file Qx31_InkDetector.ini !"},
    };
    for (const Case &c : cases) {
        ToolRig r;
        // The temporary stream is destroyed at the end of the statement, which writes and closes
        // the file. A null ini creates no file at all, which is the "no file" case.
        if (c.ini)
            std::ofstream(r.st.programFolder + "InkDetector.ini") << c.ini;
        r.port.replies["QXInkDetectorCalibration"] = c.replies;
        EXPECT_EQ(InkDetectorCalibration(r.t, 1), c.ok) << c.name;
        const std::string j = r.journal();
        if (c.box)
            EXPECT_NE(j.find(c.box), std::string::npos) << c.name << "\n" << j;
        else
            EXPECT_EQ(Count(j, "box [QX31 ERROR]"), 0) << c.name << "\n" << j;
        // "IniID=1" marks the cases whose ini file is accepted, so the unit was opened and a
        // result line is due. In the other two the check is that no connection was tried.
        if (c.ini && std::string(c.ini).find("IniID=1") != std::string::npos)
            EXPECT_EQ(r.view.lastResult, "Calibration Ko !") << c.name;
        else
            EXPECT_EQ(Count(j, "QXConnectDiagnostica"), 0) << c.name;
    }
}

// A write builds on the configuration fetched by a read and uses it up, so the permitted order is
// read, write, read, write. A write without a read before it returns -1, shows the prompt and
// sends nothing.
TEST(ToolProcedures, SetupWriteNeedsARead) {
    ToolRig r;
    std::array<int32_t, 10> selections{};
    EXPECT_EQ(SetupWrite(r.t, selections), -1);
    EXPECT_EQ(r.journal(), "box [Qxw31 tool test] Before must do a Read !\n");
    r.port.journal.clear();
    // An assertion that stops the test, because the writes below mean nothing without a successful
    // read. The read replaces the zeros in the array with the unit's own selections.
    ASSERT_EQ(SetupRead(r.t, selections), 0);
    EXPECT_EQ(selections, (std::array<int32_t, 10>{1, 0, 1, 3, 0, 0, 1, 1, 1, 1}));
    // Raises this selection from 1 to 3. In the command that shows as 47 in the third byte, where
    // the later write with the selection back at 1 sends 45.
    selections[6] = 3;  // "UV + Color"
    EXPECT_EQ(SetupWrite(r.t, selections), 0);
    // Covers the read and the write together, since the journal was last cleared before the read.
    // The configuration is fetched between reserve and release, and the command itself goes out
    // after the disconnect.
    EXPECT_EQ(r.journal(), "QXConnectDiagnostica(31) -> 0\n"
                           "QXUnitReserve(2000) -> 0\n"
                           "QXUnitConfiguration(132) -> 0\n"
                           "QXUnitRelease() -> 0\n"
                           "QXDisconnect() -> 0\n"
                           "SendDirectUsbCommand(4D 73 47 40) -> 0\n");
    // A successful write also stores the selections in the settings, so what was sent is kept on
    // the program's side.
    EXPECT_EQ(r.st.settings.UnitSetupSelections[6], 3);
    // Each write needs a read of its own.
    r.port.journal.clear();
    EXPECT_EQ(SetupWrite(r.t, selections), -1);
    EXPECT_EQ(r.journal(), "box [Qxw31 tool test] Before must do a Read !\n");
    // A busy unit's reply is shown.
    r.port.journal.clear();
    // The read refills the array from the scripted unit, whose configuration the earlier write did
    // not change. Element 6 is therefore 1 again and the command below carries 45, not 47.
    ASSERT_EQ(SetupRead(r.t, selections), 0);
    r.port.replies["SendDirectUsbCommand"] = {6};
    EXPECT_EQ(SetupWrite(r.t, selections), 6);
    EXPECT_NE(r.journal().find("SendDirectUsbCommand(4D 73 45 40) -> 6\nbox [QX31 ERROR] UNKNOWN REPLY CODE NUMBER 6\n"),
              std::string::npos)
        << r.journal();
}

// The rows fix the limits of the speed check. A spread of 10 costs nothing, 11 or 13 is tolerated
// once, a second one above 10 fails, and 14 fails at once. It is no sum: 11 + 11 = 22 fails while
// 10 + 13 = 23 passes.
TEST(ToolProcedures, DocSpeedBudget) {
    struct Case {
        std::vector<int> spreads;
        bool ok;
        int documents;
    };
    const Case cases[] = {
        {{11, 11, 0, 0, 0}, false, 2},
        {{14, 0, 0, 0, 0}, false, 1},
        {{10, 13, 0, 0, 0}, true, 5},
        {{11, 0, 0, 0, 0}, true, 5},
        {{0, 0, 0, 0, 0}, true, 5},
    };
    for (const Case &c : cases) {
        ToolRig r;
        for (int spread : c.spreads) {
            // Thirty equal gaps of 16 with a single one widened, so the largest gap minus the
            // smallest is exactly the wanted spread. For 11 the gaps are 16 and 27.
            std::vector<int> gaps(30, 16);
            gaps[15] = 16 + spread;
            r.tools.signals.push_back(PeakSignal(gaps));
        }
        EXPECT_EQ(DocSpeedCheck(r.t), c.ok) << c.spreads[0] << " " << c.spreads[1];
        const std::string j = r.journal();
        // A good run takes five documents; a failing one stops with the document that broke the
        // limit. Five signals are queued in each case, so a smaller count is the check's own
        // decision and not a lack of data.
        EXPECT_EQ(Count(j, "QXDocHandle(0,0,1,N,5,0,1,W,0,0)"), c.documents);
        // Each document adds one line to the list, the failing one included.
        EXPECT_EQ(static_cast<int>(r.view.list.size()), c.documents);
        EXPECT_EQ(r.view.lastResult, c.ok ? "Calibration OK !" : "Calibration Failed !");
        // The unit is disconnected first and the result shown after it, for passes and failures
        // alike.
        EXPECT_NE(j.find("QXDisconnect() -> 0\nresult"), std::string::npos);
    }
    // A document with a 13 in its first bytes is refused.
    ToolRig r;
    std::vector<uint8_t> wrong = PeakSignal(std::vector<int>(30, 16));
    // Only this byte differs from a document that would pass, so the refusal rests on the 13 alone
    // and not on the spacing of the peaks.
    wrong[2] = 13;
    r.tools.signals.push_back(wrong);
    EXPECT_FALSE(DocSpeedCheck(r.t));
    EXPECT_NE(r.journal().find("box [QX31 ERROR] Document Wrong !\nQXDisconnect() -> 0\n"), std::string::npos);
}

// All documents but the last go to one destination and the last to another, and each read is
// closed with a reset. The two further rigs separate a wrong character, which fails the test but
// lets it run on, from a failed call, which stops it.
TEST(ToolProcedures, ReadTestSortsTheLastDocument) {
    ToolRig r;
    r.st.settings.TestReads = 10;
    // With a delay of 0 no wait entry appears in the journal, so the expected text holds device
    // calls only.
    r.st.settings.TestReadDelay = 0;
    r.st.settings.Stamp = 0;
    r.st.settings.FrontPrintMode = 0;
    EXPECT_TRUE(ReadCodelineTest(r.t, false));
    std::string expected = "result 0 Test in progress !\nQXConnectDiagnostica(31) -> 0\nQXUnitIdentify() -> 0\n";
    // For i from 0 to 8 the seventh argument is 5, for i = 9 it is 1. The number of reads
    // therefore has to be known before the last document is fed.
    for (int i = 0; i < 10; ++i)
        expected += std::string("QXDocHandle(0,0,1,N,5,0,") + (i < 9 ? "5" : "1") +
                    ",W,1,0) -> 0\nQXReadCodeline() -> 0\nQXReset(0) -> 0\n";
    expected += "QXDisconnect() -> 0\nresult 2 Reads OK !\n";
    EXPECT_EQ(r.journal(), expected);

    // An unread character fails the test; a failed read stops it and
    // releases the document.
    ToolRig u;
    // Three reads with the fault in the middle one: '!' stands where the reader could not make out
    // a character.
    u.st.settings.TestReads = 3;
    std::snprintf(u.st.settings.TestCodeline, sizeof u.st.settings.TestCodeline, "%s", "123");
    u.tools.codelines = {"123", "12!", "123"};
    EXPECT_FALSE(ReadCodelineTest(u.t, true));
    // All three lines are listed, which shows that the bad second read did not cut the run short
    // even though the final answer is false.
    EXPECT_EQ(u.view.list, (std::vector<std::string>{"123", "12!", "123"}));
    ToolRig f;
    f.st.settings.TestReads = 5;
    // The first feed succeeds and the second answers -4. The queue is then empty and further calls
    // answer 0, so the releasing call that follows the failure succeeds.
    f.port.replies["QXDocHandle"] = {0, -4};
    EXPECT_FALSE(ReadCodelineTest(f.t, false));
    EXPECT_NE(f.journal().find("QXDocHandle(0,0,1,N,5,1,1,G,1,0) -> 0\nQXDisconnect() -> 0\nresult 1 Test Failed !\n"),
              std::string::npos);
}

// With the reset flag the codeline file is emptied and the numbering goes back to 0; without it
// both continue. The two runs share one rig, so the second starts from the files and the counter
// the first one left.
TEST(ToolProcedures, SaveSignalsResetFileStartsAtZero) {
    ToolRig r;
    std::filesystem::create_directories(r.st.programFolder + "Dati");
    std::ofstream(r.st.programFolder + "Dati/CodelineQX31.txt") << "old line\n";
    // A counter other than 0 is needed to see the reset: without it the files would be numbered
    // 0007 and 0008.
    r.st.settings.E13BSignalCounter = 7;
    // Two documents are fed, and the reply 10 on the third feed ends the loop. It is shown in a
    // box, but the files and the counter of the two documents are kept.
    r.port.replies["QXDocHandle"] = {0, 0, 10};
    r.tools.codelines = {"<123<", "<456<"};
    r.tools.signals = {std::vector<uint8_t>(100, 9), std::vector<uint8_t>(50, 8)};
    SaveSignalsRun(r.t, true, true);
    EXPECT_EQ(ReadFile(r.st.programFolder + "Dati/CodelineQX31.txt"), "<123<\n<456<\n");
    // The signal is written byte for byte with nothing added, so the file length equals the signal
    // length, 100 here and 50 for the next.
    EXPECT_EQ(ReadFile(r.st.programFolder + "Dati/SgnE13B_QX31_0000.dvk"), std::string(100, '\x09'));
    EXPECT_EQ(ReadFile(r.st.programFolder + "Dati/SgnE13B_QX31_0001.dvk"), std::string(50, '\x08'));
    // The counter holds the next free number: files 0000 and 0001 were written, so it stands at 2,
    // and the run without reset begins with 0002.
    EXPECT_EQ(r.st.settings.E13BSignalCounter, 2);
    EXPECT_EQ(r.ts.lastSignalCodeline, "<456<");
    EXPECT_NE(r.journal().find("QXDocHandle(0,0,1,F,5,0,1,W,0,0) -> 10\nbox [QX31 ERROR] UNKNOWN REPLY CODE NUMBER 10\n"),
              std::string::npos) << r.journal();
    // Without the reset the file grows and the numbers go on.
    r.port.journal.clear();
    r.port.replies["QXDocHandle"] = {0, 10};
    r.tools.codelines = {"<789<"};
    r.tools.signals = {std::vector<uint8_t>(10, 7)};
    SaveSignalsRun(r.t, true, false);
    EXPECT_EQ(ReadFile(r.st.programFolder + "Dati/CodelineQX31.txt"), "<123<\n<456<\n<789<\n");
    EXPECT_TRUE(std::filesystem::exists(r.st.programFolder + "Dati/SgnE13B_QX31_0002.dvk"));
}

// One sample outside the range is enough to fail the belt. The accepted range includes both ends,
// 110 to 145, which the four values test from the inside and the outside.
TEST(ToolProcedures, BeltLimits) {
    struct Case {
        uint8_t value;
        const char *box;
    };
    for (const Case &c : {Case{110, "box [Qxw31 tool test] Belt OK !"}, Case{145, "box [Qxw31 tool test] Belt OK !"},
                          Case{109, "box [QX31 ERROR] Magnetic present in the Belt !"},
                          Case{146, "box [QX31 ERROR] Magnetic present in the Belt !"}}) {
        ToolRig r;
        r.tools.belt.assign(2000, 128);
        // The rest of the 2000 samples lie at 128, well inside the range, so the outcome depends
        // on this one value somewhere in the middle of the data.
        r.tools.belt[500] = c.value;
        BeltTest(r.t);
        // The reset and the disconnect follow the box in both outcomes; a magnetic belt does not
        // skip the closing calls.
        EXPECT_EQ(r.journal(), std::string("QXConnectDiagnostica(31) -> 0\n"
                                           "QXTestCinghia(30000) -> 0\n") +
                                   c.box + "\nQXReset(0) -> 0\nQXDisconnect() -> 0\n")
            << int(c.value);
    }
    // A count from the unit past the buffer is held to it.
    ToolRig r;
    // The journal above shows a buffer of 30000, so a reported 40000 samples is 10000 more than it
    // can hold. All of them are 128, and the result is still a good belt.
    r.tools.belt.assign(40000, 128);
    BeltTest(r.t);
    EXPECT_NE(r.journal().find("Belt OK !"), std::string::npos);
}

// A colour scan: the distances are measured on its red plane (plane 2),
// which takes the colour image's place.
TEST(ToolProcedures, ColourTestImageIsMeasuredOnItsRedPlane) {
    ToolRig r;
    // The bars of the colour image and of the plane differ on purpose. At 30 and 90 there would be
    // one distance of 60, at 20, 40, 60 and 80 there are three of 20, so the table below shows
    // which image was measured.
    r.tools.images.push_back(BarsDib(200, 20, {30, 90}).bytes);
    r.tools.planes.push_back(BarsDib(200, 20, {20, 40, 60, 80}).bytes);
    r.st.settings.TestImageLine1 = 2;
    EXPECT_EQ(ReadTestImage(r.t, true, true), 0);
    // The colour image is saved before the plane is extracted, so FrontImage.bmp keeps the full
    // scan and only the measurement uses the plane.
    EXPECT_EQ(r.journal(), "QXConnectDiagnostica(31) -> 0\n"
                           "QXDocHandle(0,0,0,F,22,0,1,W,0,0) -> 0\n"
                           "QXReadImage(1,F) -> 0\n"
                           "QXSaveDIB(FrontImage.bmp) -> 0\n"
                           "DVKExtractColor(2) -> 0\n"
                           "QXDisconnect() -> 0\n");
    EXPECT_EQ(ReadFile(r.st.programFolder + "DistanceTable.txt"), "20\n20\n20\n");
    // The queued plane was taken, which together with the single DVKExtractColor entry shows that
    // one extraction was made.
    EXPECT_TRUE(r.tools.planes.empty());
}

// A card line that differs from the expected text is reported, but the remaining lines are still
// read, the distances still measured and the reply is still 0.
TEST(ToolProcedures, CardLinesOfSmplDoc043) {
    ToolRig r;
    r.tools.images.push_back(BarsDib(200, 20, {20, 40, 60, 80}).bytes);
    // The first line is one character short: B, ten digits and A to S make 30 characters, numbered
    // 0 to 29. The comparison therefore fails at number 30, where T is expected and nothing was
    // read, so the box ends after "char". The other two lines match.
    r.tools.codelines = {"B1234567890ABCDEFGHIJKLMNOPQRS", kCardLines[1], kCardLines[2]};
    r.st.settings.TestImageLine2 = 2;
    EXPECT_EQ(ReadTestImage(r.t, false, false), 0);
    const std::string read = "QXCodelineReadFromBitmap(C, 0, 0, ";
    EXPECT_EQ(r.journal(), "QXConnectDiagnostica(31) -> 0\n"
                           "QXDocHandle(0,0,0,F,21,0,1,W,0,1) -> 0\n"
                           "QXReadImage(1,F) -> 0\n"
                           "QXSaveDIB(FrontImage.bmp) -> 0\n" +
                               read + "12, 84, 6, 1N) -> 0\n"
                               "text 1035 B1234567890ABCDEFGHIJKLMNOPQRS\n"
                               "box [QX31 ERROR] Error on decode codeline 1\n\nchar nr. 30  -  char T  with  char \n" +
                               read + "8, 84, 6, 1N) -> 0\n"
                               "text 1036 " + kCardLines[1] + "\n" +
                               read + "3, 84, 6, 1N) -> 0\n"
                               "text 1037 " + kCardLines[2] + "\n"
                               "QXDisconnect() -> 0\n");
    EXPECT_EQ(ReadFile(r.st.programFolder + "DistanceTable.txt"), "20\n20\n20\n");
    EXPECT_EQ(r.view.texts.size(), 3u);
}

namespace {

// Stands in for the functions of the serigraphy library. The functions are static, to fit the
// plain function pointers of the tester, so their behaviour is set through static members. These
// outlive a single case, and each case therefore has to set all three switches anew.
struct FakeTester {
    static inline uint16_t flags = 0;
    static inline uint8_t passed = 0;
    static inline bool fails = false;
    static inline int frees = 0;
    static int32_t getCriteria(const char *, void *) { return 0; }
    // The address of flags serves as a non-null handle that nothing looks into. The error code is
    // written in both outcomes, and the test expects it in a message only when null is returned.
    static void *create(HANDLE, void *, int32_t *error) {
        *error = 7;
        return fails ? nullptr : &flags;
    }
    // Copies just the two bytes of the flags to the start of the caller's block, so the error
    // flags have to be its first field. The rest of the block is left as the caller prepared it.
    static int32_t getPatternInfo(void *, void *info) {
        std::memcpy(info, &flags, sizeof flags);
        return 0;
    }
    static int32_t isPassed(void *, uint8_t *p) {
        *p = passed;
        return 0;
    }
    static void destroy(void *) { ++frees; }
};

}  // namespace

// Runs the three outcomes of the library's verdict: passed, failed with error flags, and no tester
// object at all. The fake decides the outcome, so the scanned image itself plays no part.
TEST(ToolProcedures, SerigraphyFlags) {
    MicroHoleTester tester;
    tester.getCriteria = FakeTester::getCriteria;
    tester.create = FakeTester::create;
    tester.getPatternInfo = FakeTester::getPatternInfo;
    tester.passed = FakeTester::isPassed;
    tester.destroy = FakeTester::destroy;
    struct Case {
        uint16_t flags;
        uint8_t passed;
        bool fails;
        const char *box;
    };
    // The second row sets two flag bits and expects one line of text for each below the
    // hexadecimal value. The third makes the creation fail, so the box names the error 7 instead
    // of any flags.
    const Case cases[] = {
        {0, 1, false, "box [Qxw31 tool test] Test Serigraphy passed !"},
        {0x03, 0, false,
         "box [QX31 ERROR] MHTESTER_passed() fail, patternInfo.errorFlags = 0x3\n\nInvalid number of bars\n"
         "Invalid bar color\n"},
        {0, 0, true, "box [QX31 ERROR] MHTESTER_new() fail, error = 7"},
    };
    for (const Case &c : cases) {
        ToolRig r;
        r.tools.images.push_back(BarsDib(40, 20, {}).bytes);
        FakeTester::flags = c.flags;
        FakeTester::passed = c.passed;
        FakeTester::fails = c.fails;
        SerigraphyTest(r.t, &tester);
        // The device part is the same in all three cases and ends with the disconnect before the
        // verdict is shown. The image is thus judged after the unit has been released.
        EXPECT_EQ(r.journal(), std::string("QXConnectDiagnostica(31) -> 0\n"
                                           "QXConfigDoubleLeafingAndDocLength(7, 50, 150, 230) -> 0\n"
                                           "box [Qxw31 tool test] Insert Sampldoc 035\n"
                                           "QXDocHandle(0,0,0,F,21,0,1,W,0,0) -> 0\n"
                                           "QXReadImage(0,F) -> 0\n"
                                           "QXDisconnect() -> 0\n") +
                                   c.box + "\n");
    }
    // Without the library the test ends silently after the document.
    ToolRig r;
    // The rig's own folder holds no such library, so loading gives null. A null tester is an
    // allowed argument: the document is still scanned and the verdict left out.
    EXPECT_EQ(LoadMicroHoleTester(r.st.programFolder), nullptr);
    SerigraphyTest(r.t, nullptr);
    EXPECT_EQ(Count(r.journal(), "box [QX31"), 0);
}

// The reply 5 means the unit is already connected. This step takes it as an error, shows the
// advice to reset and disconnects, without moving a document.
TEST(ToolProcedures, PassagesAfterAnOpenUnit) {
    for (int index : {9, 10}) {
        ToolRig r;
        r.port.replies["QXConnectDiagnostica"] = {5};
        int32_t status = 0;
        UltrasonicPassageStep(r.t, index, &status, "LOT1", 1);
        EXPECT_EQ(r.journal(), "QXConnectDiagnostica(31) -> 5\n"
                               "box [QX31 ERROR] QXPhotosCalibration\n\nPeripheral already connected !\n"
                               " Do reset command before continue test.\n"
                               "QXDisconnect() -> 0\n")
            << index;
    }
    // The noise measurement's failure is not shown; each document ends
    // with the pinch roller opened.
    ToolRig r;
    // The first passage answers -322 and the second 0. With two documents asked for, the journal
    // has to show both passages, so the first failure neither stops the run nor brings up a box.
    r.port.replies["UltrasonicOnePassage"] = {-322, 0};
    int32_t status = 0;
    UltrasonicPassageStep(r.t, 9, &status, "LOT1", 2);
    EXPECT_EQ(r.journal(), "QXConnectDiagnostica(31) -> 0\n"
                           "UltrasonicOnePassage(9, LOT1) -> -322\n"
                           "MIDELPinchRoller(0) -> 0\n"
                           "UltrasonicOnePassage(9, LOT1) -> 0\n"
                           "MIDELPinchRoller(0) -> 0\n"
                           "QXDisconnect() -> 0\n");
    EXPECT_EQ(status, 0x21);
    // No documents: the preparation only.
    ToolRig p;
    // The document's name goes into the prompt and the step count into QXMoveMotor(0, 40, 1),
    // which proves that both are taken from this file.
    std::ofstream(p.st.programFolder + "Ultrasonic.ini") << "[DocStats]\nDoc1=Mylar 1\n[Motor]\nFlyTimeFwdSteps=40\n";
    // Step 7 begins with a preparation: prompt, sensor calibration, pinch roller closed, motor
    // move. A count of 0 ends it there, and no UltrasonicOnePassage appears.
    UltrasonicPassageStep(p.t, 7, &status, "LOT1", 0);
    EXPECT_EQ(p.journal(), "QXConnectDiagnostica(31) -> 0\n"
                           "box [Qxw31 tool test] Insert properly the document Mylar 1 in the feeder\n"
                           "QXPhotosCalibration(1) -> 0\n"
                           "MIDELPinchRoller(1) -> 0\n"
                           "QXMoveMotor(0, 40, 1) -> 0\n"
                           "QXDisconnect() -> 0\n");
}

// The dialog's text is parsed as hexadecimal bytes, sent with the length the operator asked for,
// and the answer is laid out in rows of 16. Too few bytes bring a warning but do not prevent the
// sending.
TEST(ToolProcedures, SensorCommandEntry) {
    ToolRig r;
    // Two bytes are typed and three announced. After the box the missing one is filled with 0, so
    // the command goes out as 55 6C 00. The reply count 20 and the time 500 are passed on to the
    // read.
    const std::vector<std::string> lines = SensorCommandEntry(r.t, true, "55.6c", 3, 500, 20);
    EXPECT_EQ(r.journal(), "box [QX31 ERROR] Missing bytes !\n\nBytes to Send = 3, bytes inserted = 2\n"
                           "QXConnectDiagnostica(31) -> 0\n"
                           "QXInkDetectionSendCmd(55 6C 00) -> 0\n"
                           "QXInkDetectionReadBytes(20, 500) -> 0\n"
                           "QXDisconnect() -> 0\n");
    // A full row of 16 bytes has a dash in the middle and no dot at its end. The remaining 4 bytes
    // form a shorter row in which each byte, the last one too, is followed by a dot.
    EXPECT_EQ(lines, (std::vector<std::string>{"a0.a1.a2.a3.a4.a5.a6.a7-a8.a9.aa.ab.ac.ad.ae.af", "b0.b1.b2.b3."}));
    EXPECT_EQ(r.st.settings.InkSendBytes, 3);
    EXPECT_EQ(r.st.settings.InkReceiveBytes, 20);
    // Counts past the buffer are held to it; the ultrasonic side answers
    // through its own calls, and a failed exchange shows nothing.
    ToolRig u;
    u.port.replies["QXReceiveBytes"] = {-4};
    EXPECT_TRUE(SensorCommandEntry(u.t, false, "", 65535, 100, 65535).empty());
    EXPECT_NE(u.journal().find("QXReceiveBytes(4096, 100) -> -4\n"), std::string::npos);
    // The settings keep the number that was entered, 65535, although the exchange itself is
    // limited to the 4096 bytes of the buffer.
    EXPECT_EQ(u.st.settings.UsSendBytes, 65535);
}

TEST(ToolProcedures, DistanceStatistics) {
    // The average is 20. The lower figure is the gap divided by the minimum, (20 - 18) / 18 =
    // 11.11 %, the upper one is the gap divided by the average, (22 - 20) / 20 = 10 %. Equal gaps
    // on both sides therefore print different percentages.
    EXPECT_EQ(DistanceStatsText({18, 20, 22}), "Min. -11.11%    -    Average 20    -    Max. +10.00%");
    EXPECT_EQ(DistanceStatsText({20, 20, 20}), "Min. -0.00%    -    Average 20    -    Max. +0.00%");
    // One-bar groups: all distances 0, nothing divided by 0.
    EXPECT_EQ(DistanceStatsText({0, 0}), "Min. -0.00%    -    Average 0    -    Max. +0.00%");
    // An empty list has no average, so the text is left empty instead of showing zeros.
    EXPECT_EQ(DistanceStatsText({}), "");
}

namespace {

// A PKCS#12 file made by the openssl program.
std::string MakePkcs12(const std::string &folder) {
    const std::string key = folder + "k.pem", cert = folder + "c.pem", p12 = folder + "c.p12";
    // Two commands joined by &&: a self-signed certificate with its key, then the export of both
    // into one file. The unencrypted key and the password on the command line keep openssl from
    // asking questions, which would hang the test. The program has to be on the path.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                            " -subj /CN=qx31 -days 1 >/dev/null 2>&1 && openssl pkcs12 -export -in " + cert +
                            " -inkey " + key + " -out " + p12 + " -passout pass:qx31 >/dev/null 2>&1";
    // An empty string reports the failure of either command. The caller asserts on it, so a
    // machine without openssl stops the test there.
    return std::system(cmd.c_str()) == 0 ? p12 : std::string();
}

}  // namespace

TEST(ToolProcedures, CertificatesReadOwnerOnlyAndSendOnlyPkcs12) {
    ToolRig r;
    r.tools.certificate.assign(1500, 0x42);
    const std::string read = r.st.programFolder + "CertificateRead.p12";
    ::umask(0);
    EXPECT_EQ(ReadCertificateCmd(r.t, read), 0);
    struct stat st {};
    ASSERT_EQ(::stat(read.c_str(), &st), 0);
    // With the umask at 0 nothing is masked from a new file's mode, so owner-only access can come
    // only from the command itself. Under the usual 022 a mode of 0644 would also look partly
    // restricted and prove less.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 1500);
    ::umask(022);
    EXPECT_EQ(r.journal(), "QXConnectDiagnostica(31) -> 0\nQXReadCertificate(32767) -> 0\nQXDisconnect() -> 0\n");
    // A length the block cannot hold is refused, nothing written.
    r.tools.tellLength = true;
    // The unit claims a negative length. Read as an unsigned size it would be enormous, so it has
    // to be refused before it is used to copy or write; the missing file below shows that nothing
    // was opened for it.
    r.tools.toldLength = -2;
    EXPECT_EQ(ReadCertificateCmd(r.t, r.st.programFolder + "bad.p12"), -1);
    EXPECT_FALSE(std::filesystem::exists(r.st.programFolder + "bad.p12"));

    // Files that are no certificate, or too large, are not sent.
    ToolRig w;
    std::ofstream(w.st.programFolder + "text.p12") << "not a certificate";
    // One byte above the limit, the smallest size that is too large. The content is no certificate
    // either, and since the box names the size, the size is checked before the format.
    std::ofstream(w.st.programFolder + "big.p12") << std::string(kCertificateBytes + 1, 'x');
    EXPECT_EQ(WriteCertificateCmd(w.t, w.st.programFolder + "text.p12"), -1);
    EXPECT_EQ(WriteCertificateCmd(w.t, w.st.programFolder + "big.p12"), -1);
    // Both refusals happen before the operator is asked and before the unit is opened: the journal
    // holds the two boxes and no device call.
    EXPECT_EQ(w.journal(), "box [QX31 ERROR] Not a PKCS#12 certificate file !\n"
                           "box [QX31 ERROR] Certificate file too large !\n");
    const std::string p12 = MakePkcs12(w.st.programFolder);
    ASSERT_FALSE(p12.empty());
    const std::string bytes = ReadFile(p12);
    // The operator says no: nothing goes; yes: the file goes whole.
    w.port.journal.clear();
    // The answers are used up in order, so the first attempt is declined with -1 and the second
    // goes through.
    w.op.answers = {IDNO, IDYES};
    EXPECT_EQ(WriteCertificateCmd(w.t, p12), -1);
    EXPECT_EQ(WriteCertificateCmd(w.t, p12), 0);
    EXPECT_EQ(w.journal(), "box [Qxw31 tool test] Send the certificate " + p12 + " to the unit ? (yes/no)\n" +
                               "box [Qxw31 tool test] Send the certificate " + p12 + " to the unit ? (yes/no)\n" +
                               "QXConnectDiagnostica(31) -> 0\nQXWriteCertificate(" + std::to_string(bytes.size()) +
                               ") -> 0\nQXDisconnect() -> 0\n");
    // Compares what the unit received with the file itself. The length in the journal alone would
    // not show a changed or cut block.
    EXPECT_EQ(std::string(w.tools.certificate.begin(), w.tools.certificate.end()), bytes);
}

// The unit's scanner type picks the SamplDocs: a UV unit calibrates twice,
// then compensates with the UV image of SamplDoc 069, which is saved first.
TEST(ToolProcedures, ScannerCalibrationByScannerType) {
    // The unchanged rig reports a UV unit and so takes the longest path: two calibrations with
    // different SamplDocs, then the UV scan and the compensation.
    ToolRig r;
    for (int i = 0; i < 3; ++i)
        r.tools.images.push_back(RowsDib({200, 200}, 8).bytes);
    // The counter names the saved image, ImageUVH_0007.bmp, and moves on to 8 once the image is
    // saved, so the next calibration does not overwrite it.
    r.st.settings.UvImageCounter = 7;
    ScannerCalibrationCommand(r.t);
    EXPECT_EQ(r.journal(),
              "QXConnectDiagnostica(31) -> 0\n"
              "QXConfigDoubleLeafingAndDocLength(7, 50, 150, 230) -> 0\n"
              "QXUnitIdentify() -> 0\n"
              "box [Qxw31 tool test] Insert SamplDoc 069\n"
              "QXScannerCalibration(2) -> 0\n"
              "box [Qxw31 tool test] Insert SamplDoc 055\n"
              "QXScannerCalibration(3) -> 0\n"
              "box [Qxw31 tool test] Insert SamplDoc 069\n"
              "QXConfigDoubleLeafingAndDocLength(7, 50, 150, 230) -> 0\n"
              "QXModifyPWMUltraViolet(100, 1, 0) -> 0\n"
              "QXDocHandle(0,0,0,X,42,0,1,W,0,0) -> 0\n"
              "QXReadImage(0,X) -> 0\n"
              "QXSaveDIB(ImageUVH_0007.bmp) -> 0\n"
              "QXCISCompensation(2, image, 0) -> 0\n"
              "QXDisconnect() -> 0\n");
    EXPECT_EQ(r.st.settings.UvImageCounter, 8);

    struct Case {
        uint8_t config2;
        std::map<std::string, std::deque<int32_t>> replies;
        const char *tail;  // from the first box on
    };
    // Value 0x00 leads to calibration 0 and 0x02 to calibration 4, both with one document and no
    // compensation. Value 0x05 is the UV path again, cut short once at the first calibration and
    // once at the save.
    const Case cases[] = {
        {0x00, {}, "box [Qxw31 tool test] Insert SamplDoc 055\nQXScannerCalibration(0) -> 0\nQXDisconnect() -> 0\n"},
        {0x02, {}, "box [Qxw31 tool test] Insert SamplDoc 055\nQXScannerCalibration(4) -> 0\nQXDisconnect() -> 0\n"},
        // The first calibration fails: reported, nothing further.
        {0x05,
         {{"QXScannerCalibration", {-17}}},
         "box [Qxw31 tool test] Insert SamplDoc 069\nQXScannerCalibration(2) -> -17\n"},
        // A failed save ends the command without a box and without compensation.
        {0x05,
         {{"QXSaveDIB", {-1}}},
         "box [Qxw31 tool test] Insert SamplDoc 069\nQXScannerCalibration(2) -> 0\n"
         "box [Qxw31 tool test] Insert SamplDoc 055\nQXScannerCalibration(3) -> 0\n"
         "box [Qxw31 tool test] Insert SamplDoc 069\n"
         "QXConfigDoubleLeafingAndDocLength(7, 50, 150, 230) -> 0\nQXModifyPWMUltraViolet(100, 1, 0) -> 0\n"
         "QXDocHandle(0,0,0,X,42,0,1,W,0,0) -> 0\nQXReadImage(0,X) -> 0\nQXSaveDIB(ImageUVH_0000.bmp) -> -1\n"
         "QXDisconnect() -> 0\n"},
    };
    for (const Case &k : cases) {
        ToolRig c;
        for (int i = 0; i < 3; ++i)
            c.tools.images.push_back(RowsDib({200, 200}, 8).bytes);
        c.port.config[2] = k.config2;
        // Replaces the whole reply table with the case's own, so nothing scripted for another call
        // remains; calls without an entry answer 0.
        c.port.replies = k.replies;
        ScannerCalibrationCommand(c.t);
        const std::string j = c.journal();
        // The opening calls are the same for each scanner type and are checked in full above.
        // Cutting at the first box leaves the part that differs.
        const size_t box = j.find("box ");
        ASSERT_NE(box, std::string::npos) << j;
        const std::string tail = j.substr(box);
        // The box for a failed calibration is not spelled out in the table, so this case checks
        // its parts: the journal starts as given, names the failing call, and ends with the
        // disconnect. A single calibration shows that the second was not tried.
        if (k.replies.count("QXScannerCalibration")) {
            EXPECT_EQ(tail.rfind(k.tail, 0), 0u) << j;
            EXPECT_NE(tail.find("QX_ScannerCalibration"), std::string::npos) << j;
            // "QXDisconnect() -> 0" and its line end are exactly 20 characters, so this compares
            // the last line of the journal.
            EXPECT_EQ(tail.substr(tail.size() - 20), "QXDisconnect() -> 0\n") << j;
            EXPECT_EQ(Count(j, "QXScannerCalibration"), 1) << j;
        } else {
            EXPECT_EQ(tail, k.tail) << j;
        }
    }
}

// The ink detector's diagnostic buttons and the load of a command file.
TEST(ToolProcedures, InkDetectorDiagnosticsAndLoads) {
    ToolRig r;
    InkDetectorSptInit(r.t, 0x40);
    InkDetectorReboot(r.t);
    // The init command carries its argument as the second byte and waits for one byte of answer;
    // the scripted a0 is no known reply and is shown as such after the disconnect. The reboot
    // sends AA and reads nothing back.
    EXPECT_EQ(r.journal(),
              "QXConnectDiagnostica(31) -> 0\n"
              "QXInkDetectionSendCmd(4E 40) -> 0\n"
              "QXInkDetectionReadBytes(1, 500) -> 0\n"
              "QXDisconnect() -> 0\n"
              "box [QX31 ERROR] UNKNOWN REPLY CODE  0xa0\n"
              "QXConnectDiagnostica(31) -> 0\n"
              "QXInkDetectionSendCmd(AA) -> 0\n"
              "QXDisconnect() -> 0\n");

    // Each known byte has its fixed text, and any other is printed in hexadecimal. "Ready" passes
    // through the same box as the failures, because the function only translates the byte and does
    // not judge it.
    const struct {
        uint8_t byte;
        const char *text;
    } replies[] = {{64, "Ready"}, {0xBE, "Calibration Failed !"}, {65, "Busy."}, {0x90, "UNKNOWN REPLY CODE  0x90"}};
    for (const auto &k : replies) {
        ToolRig b;
        InkDetectorReplyMessage(b.t, k.byte);
        EXPECT_EQ(b.journal(), std::string("box [QX31 ERROR] ") + k.text + "\n");
    }

    ToolRig l;
    // An empty path is not an error: the call returns 0 without opening the unit, as the empty
    // journal confirms.
    EXPECT_EQ(LoadSensorCommands(l.t, true, ""), 0);
    EXPECT_EQ(l.journal(), "");
    EXPECT_EQ(LoadSensorCommands(l.t, true, "/tmp/ink.spt"), 0);
    l.port.replies["QXUltrasonicLoadCmds"] = {-5};
    EXPECT_EQ(LoadSensorCommands(l.t, false, "/tmp/us.spt"), -5);
    const std::string j = l.journal();
    // The comparison stops at the first box, as the wording of the -5 message is not fixed here.
    // The flag picks the call: true loads the ink detector, false the ultrasonic sensor.
    EXPECT_EQ(j.substr(0, j.find("box")),
              "QXConnectDiagnostica(31) -> 0\n"
              "QXInkDetectorLoadCmds(/tmp/ink.spt) -> 0\n"
              "QXDisconnect() -> 0\n"
              "QXConnectDiagnostica(31) -> 0\n"
              "QXUltrasonicLoadCmds(/tmp/us.spt) -> -5\n")
        << j;
    EXPECT_EQ(Count(j, "box [QX31 ERROR]"), 1) << j;
    // The last 20 characters are the disconnect line, so the unit is closed after the error box
    // even when the load fails.
    EXPECT_EQ(j.substr(j.size() - 20), "QXDisconnect() -> 0\n");
}

// With the ultrasonic sensor the double-leafing calibration opens its
// dialog; the path sensors calibrate at once.
TEST(ToolProcedures, PhotoSensorCalibrationOpensTheUltrasonicDialog) {
    ToolRig r;
    int opened = 0;
    EXPECT_EQ(PhotoSensorCalibration(r.t, 1, [&] { ++opened; }), 0);
    EXPECT_EQ(opened, 1);
    // Only the identification is needed to choose the dialog: no QXPhotosCalibration is sent on
    // this path, and the unit is released again.
    EXPECT_EQ(r.journal(), "QXConnectDiagnostica(31) -> 0\nQXUnitIdentify() -> 0\nQXDisconnect() -> 0\n");
    ToolRig p;
    EXPECT_EQ(PhotoSensorCalibration(p.t, 0, [&] { ++opened; }), 0);
    // Still 1 from the first rig, since the counter is shared by both lambdas. The path sensors
    // must not open the dialog.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(p.journal(),
              "QXConnectDiagnostica(31) -> 0\nQXUnitIdentify() -> 0\nQXPhotosCalibration(0) -> 0\nQXDisconnect() -> 0\n");
}

// The small service dialogs' device actions.
TEST(ToolProcedures, ServiceCommands) {
    {
        ToolRig r;
        EXPECT_EQ(BeepCmd(r.t, 3, 100, 50), 0);
        EXPECT_EQ(LedCmd(r.t, 2, 400, 200), 0);
        EXPECT_EQ(r.journal(),
                  "QXConnectDiagnostica(31) -> 0\nQXBeep(3, 100, 50) -> 0\nQXDisconnect() -> 0\n"
                  "QXConnectDiagnostica(31) -> 0\nQXLED(2, 400, 200) -> 0\nQXDisconnect() -> 0\n");
    }
    {
        // An unreachable unit: the open's failure, nothing sent.
        ToolRig r;
        r.port.replies["QXConnectDiagnostica"] = {-3};
        // The reply of the failed open is what the caller gets back, so it can be told apart from
        // a failure of the beep itself.
        EXPECT_EQ(BeepCmd(r.t, 3, 100, 50), -3);
        const std::string j = r.journal();
        EXPECT_EQ(Count(j, "QXBeep"), 0) << j;
        EXPECT_NE(j.find("QX31_Open"), std::string::npos) << j;
    }
    {
        ToolRig r;
        const std::string path = r.st.programFolder + "DumpMemory.txt";
        EXPECT_EQ(DumpMemoryToFile(r.t, path), 0);
        EXPECT_EQ(r.journal(),
                  "QXConnectDiagnostica(31) -> 0\nQXDumpPeripheralMemory(36864, 0, 0) -> 0\nQXDisconnect() -> 0\n");
        const std::string text = ReadFile(path);
        // 36864 bytes are 0x9000, and at 16 a row that gives 0x900 rows. The line ends stand
        // between rows and not after the last, hence one fewer.
        EXPECT_EQ(Count(text, "\r\n"), 0x900 - 1);
        // A row is 10 characters of address, 24 for eight bytes, 2 for the dash and 23 for the
        // other eight, 59 in all, and 61 with the line end.
        EXPECT_EQ(text.substr(0, 61), "00000000: 00 07 0E 15 1C 23 2A 31 - 38 3F 46 4D 54 5B 62 69\r\n");
        // The last row has no line end and so is 59 characters long. Its address is 0x9000 - 0x10
        // = 0x8FF0.
        EXPECT_EQ(text.substr(text.size() - 59, 9), "00008FF0:");
        // A failed dump writes no file.
        ToolRig f;
        f.port.replies["QXDumpPeripheralMemory"] = {-5};
        const std::string none = f.st.programFolder + "None.txt";
        EXPECT_EQ(DumpMemoryToFile(f.t, none), -5);
        EXPECT_FALSE(std::filesystem::exists(none));
    }
    {
        ToolRig r;
        r.tools.history.assign(40, 0);
        // The eight counters are 32-bit values, low byte first, that begin at offset 4. Setting
        // their low bytes to 10 through 17 gives each a different number, so a shifted or swapped
        // line in the result is noticed.
        for (uint32_t i = 0; i < 8; ++i)
            r.tools.history[4 + 4 * i] = static_cast<uint8_t>(10 + i);
        // The working time follows the eight counters, at 4 + 4 * 8 = 36. A value of 12 has to
        // print as one hour, which makes one unit five minutes.
        r.tools.history[36] = 12;
        const auto lines = ReadHistory(r.t);
        EXPECT_EQ(r.journal(), "QXConnectDiagnostica(31) -> 0\nQXHistoryCommand(1, size 40) -> 0\nQXDisconnect() -> 0\n");
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{"Nr. documents processed successfully", "10"}));
        EXPECT_EQ(lines[7], (std::pair<std::string, std::string>{"Nr. of power ON of the peripheral", "17"}));
        EXPECT_EQ(lines[8], (std::pair<std::string, std::string>{"Total time of work (hh:mm:ss)", "1:00:00"}));
        ToolRig f;
        f.port.replies["QXHistoryCommand"] = {-5};
        EXPECT_TRUE(ReadHistory(f.t).empty());
    }
    {
        ToolRig r;
        r.tools.photos1 = {0x34, 0x12, 0xC8, 0x00, 0x1E, 0x00};
        r.tools.photos2 = {0x80, 0x00};
        uint8_t first[kPhotoBlockBytes], second[kPhotoBlockBytes];
        EXPECT_EQ(ReadPhotosValueCmd(r.t, first, second), 0);
        // The blocks hold 16-bit values with the low byte first, so 34 12 becomes 0x1234. Three
        // come from the first block and one from the second, in this order.
        EXPECT_EQ(PhotoValueTexts(first, second),
                  (std::vector<std::string>{"0x1234", "0x00c8", "0x001e", "0x0080"}));
    }
    {
        ToolRig r;
        // Unlike the ultrasonic passages and the identity card, moving the motor accepts the reply
        // 5 for a unit already connected: it goes on, returns 0 and disconnects at the end.
        r.port.replies["QXConnectDiagnostica"] = {5};
        EXPECT_EQ(MoveMotorCmd(r.t, true, 250, false), 0);
        // The roller is closed before the motor runs and opened afterwards, as the document has to
        // be gripped to be moved. The two flags of the call become 1 and 0.
        EXPECT_EQ(r.journal(),
                  "QXConnectDiagnostica(31) -> 5\nMIDELPinchRoller(1) -> 0\nQXMoveMotor(1, 250, 0) -> 0\n"
                  "MIDELPinchRoller(0) -> 0\nQXDisconnect() -> 0\n");
    }
}

// The MICR dialog's trimmer buttons: "&Read" closes the unit even after a
// failed open; "&Set Trimmer" with 0 sends nothing and keeps 8 bits.
TEST(ToolProcedures, TrimmerButtons) {
    ToolRig r;
    EXPECT_EQ(ReadTrimmerButton(r.t, 1), 100);
    // A value of 0 does not even open the unit, so the journal goes straight from the read
    // button's disconnect to the connection for the next value.
    SetTrimmerButton(r.t, 2, 0);
    // 0x1F4 is 500; its low 8 bits are 0xF4, so 244 is sent.
    SetTrimmerButton(r.t, 2, 0x1F4);
    EXPECT_EQ(r.journal(),
              "QXConnectDiagnostica(31) -> 0\nQXReadTrimmerMICR(1) -> 0\nQXDisconnect() -> 0\n"
              "QXConnectDiagnostica(31) -> 0\nQXSetTrimmerMICR(2, 244) -> 0\nQXDisconnect() -> 0\n");
    ToolRig f;
    f.port.replies["QXConnectDiagnostica"] = {-3};
    // On a failed open the button returns 0, not the code -3, which appears only through the box.
    EXPECT_EQ(ReadTrimmerButton(f.t, 0), 0);
    const std::string j = f.journal();
    EXPECT_EQ(Count(j, "QXReadTrimmerMICR"), 0) << j;
    EXPECT_NE(j.find("QX31_Open"), std::string::npos) << j;
    EXPECT_EQ(j.substr(j.size() - 20), "QXDisconnect() -> 0\n") << j;
}

// MICR + OCR, CMC7 and the front image: codeline kind 15, both codeline
// files, the CMC7 signal and data files in place of the E13B one, the image
// under the same number.
TEST(ToolProcedures, SaveSignalsWithOcrCmc7AndImage) {
    ToolRig r;
    r.st.settings.E13BSignalCounter = 3;
    r.port.replies["QXDocHandle"] = {0, 10};
    // One document with a magnetic and an optical codeline, a signal of 20 bytes and an image. The
    // second feed answers 10 and ends the run, so no further data is needed.
    r.tools.codelines = {"<123<"};
    r.tools.ocrCodelines = {"OCR 123"};
    r.tools.signals = {std::vector<uint8_t>(20, 5)};
    r.tools.images.push_back(RowsDib({200, 200}, 8).bytes);
    SaveSignalsRun(r.t, true, false, true, true, true);
    const std::string dati = r.st.programFolder + "Dati/";
    // The E13B signal is still read from the unit, directly before the CMC7 data; only the files
    // it goes into are different. The image comes last, and after the reply 10 there are no more
    // reads for that feed.
    EXPECT_EQ(r.journal(),
              "QXConnectDiagnostica(31) -> 0\n"
              "QXUnitIdentify() -> 0\n"
              "QXDocHandle(0,0,15,F,5,0,1,W,0,0) -> 0\n"
              "QXReadCodelineWhitOCR() -> 0\n"
              "QXReadE13BSignal(16384) -> 0\n"
              "QXReadCMC7Signal(1024) -> 0\n"
              "QXReadImage(1,F) -> 0\n"
              "QXSaveDIB(Front_SgnE13B_0003.bmp) -> 0\n"
              "QXDocHandle(0,0,15,F,5,0,1,W,0,0) -> 10\n"
              "box [QX31 ERROR] UNKNOWN REPLY CODE NUMBER 10\n"
              "QXDisconnect() -> 0\n");
    EXPECT_EQ(ReadFile(dati + "CodelineQX31.txt"), "<123<\n");
    EXPECT_EQ(ReadFile(dati + "Codeline_Ocr_QX31.txt"), "OCR 123\n");
    EXPECT_EQ(ReadFile(dati + "CMC7_signal_QX31_0003.dvk"), std::string(20, '\x05'));
    // The data file always has the full 1024 bytes of the block asked for, unlike the signal file,
    // which is as long as the signal. The cast below is needed because char may be signed and 255
    // would then read as -1.
    const std::string data = ReadFile(dati + "CMC7_Data_QX31_0003.dvk");
    ASSERT_EQ(data.size(), 1024u);
    EXPECT_EQ(static_cast<uint8_t>(data[255]), 255);
    EXPECT_FALSE(std::filesystem::exists(dati + "SgnE13B_QX31_0003.dvk"));
    EXPECT_EQ(r.st.settings.E13BSignalCounter, 4);
    EXPECT_EQ(r.view.list, (std::vector<std::string>{"<123<", "OCR 123"}));
}

// The read-back tables: size first, then the table, into the program folder.
TEST(ToolProcedures, ReadBackTables) {
    // Both commands make the same exchange: a call with 0 fetches the 4 bytes of the size, a
    // second with 1 fetches that many bytes, 6 here. 'B' and 'F' turn into Rear and Front in the
    // file name, and the 5 into UVHigh.
    ToolRig r;
    DumpPwmOffsets(r.t, 'B');
    DumpScannerCoefficients(r.t, 'F', 5);
    EXPECT_EQ(r.journal(),
              "QXConnectDiagnostica(31) -> 0\nQXGetPWMValues(B, 0, 4) -> 0\nQXGetPWMValues(B, 1, 6) -> 0\n"
              "QXDisconnect() -> 0\n"
              "QXConnectDiagnostica(31) -> 0\nQXReadScannerData(F, 5, 0, 4) -> 0\nQXReadScannerData(F, 5, 1, 6) -> 0\n"
              "QXDisconnect() -> 0\n");
    EXPECT_EQ(ReadFile(r.st.programFolder + "PWMOffsetValue_Rear.bin"), "\x10\x11\x12\x13\x14\x15");
    EXPECT_EQ(ReadFile(r.st.programFolder + "Coefficenti_Front_UVHigh.bin"), "\x20\x21\x22\x23\x24\x25");
    // A table larger than the buffer is not read; failures show nothing.
    ToolRig big;
    // Only the first call appears for this size: the command gives up between the two calls, so
    // the oversized table is never transferred and no file is made.
    big.tools.tableSize = 5000;
    DumpScannerCoefficients(big.t, 'B', 0);
    big.port.replies["QXGetPWMValues"] = {-5};
    DumpPwmOffsets(big.t, 'F');
    EXPECT_EQ(big.journal(),
              "QXConnectDiagnostica(31) -> 0\nQXReadScannerData(B, 0, 0, 4) -> 0\nQXDisconnect() -> 0\n"
              "QXConnectDiagnostica(31) -> 0\nQXGetPWMValues(F, 0, 4) -> -5\nQXDisconnect() -> 0\n");
    EXPECT_FALSE(std::filesystem::exists(big.st.programFolder + "Coefficenti_Rear_Gray.bin"));
}

// Dialog 164's lamps from the status bytes, and its loop.
TEST(ToolProcedures, PhotoStatusLampsAndLoop) {
    // Bits 0x01 and 0x02 of the first byte light the first two lamps, bit 0x04 of the second byte
    // the fifth; 163 is unlit and 164 lit. With the ultrasonic sensor the sixth lamp follows bits
    // 0x10 and 0x20: neither 163, 0x10 alone 164, 0x20 alone 166, both 165. Without it the entry
    // is -1.
    const struct {
        uint8_t s0, s1;
        bool ultrasonic;
        std::array<int, 6> lamps;
    } cases[] = {
        {0x00, 0x00, false, {163, 163, 163, 163, 163, -1}},
        {0x03, 0x07, false, {164, 164, 164, 164, 164, -1}},
        {0x02, 0x30, true, {163, 164, 163, 163, 163, 165}},
        {0x01, 0x20, true, {164, 163, 163, 163, 163, 166}},
        {0x00, 0x14, true, {163, 163, 163, 163, 164, 164}},
        {0x00, 0x00, true, {163, 163, 163, 163, 163, 163}},
    };
    for (const auto &k : cases) {
        const uint8_t status[4] = {k.s0, k.s1, 0, 0};
        EXPECT_EQ(PhotoStatusBitmaps(status, k.ultrasonic), k.lamps) << int(k.s0) << " " << int(k.s1);
    }
    ToolRig r;
    r.st.unitConfig[0] = 0x04;
    std::snprintf(r.st.firmwareVersion, sizeof r.st.firmwareVersion, "3.50");
    // Sets both ultrasonic bits, so the sixth lamp has to come out as 165, the same as in the
    // third row of the table.
    r.port.status[1] = 0x30;
    int rounds = 0;
    std::vector<std::array<int, 6>> shown;
    // The first callback is asked before each round and answers true for 0 and 1 and false for 2,
    // so there are two rounds. The wait comes after the lamps' calls in each, and the disconnect
    // once the loop has ended.
    EXPECT_EQ(PhotoStatusLoop(r.t, [&] { return rounds++ < 2; }, [&](const std::array<int, 6> &l) { shown.push_back(l); }),
              0);
    EXPECT_EQ(r.journal(),
              "QXConnectDiagnostica(31) -> 0\n"
              "QXPeripheralStatus() -> 0\nQXUltrasonicDLStatus() -> 0\nwait 250\n"
              "QXPeripheralStatus() -> 0\nQXUltrasonicDLStatus() -> 0\nwait 250\n"
              "QXDisconnect() -> 0\n");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0][5], 165);
    // A failing status read ends the loop at once.
    ToolRig f;
    f.port.replies["QXUltrasonicDLStatus"] = {-5};
    // The counter is shared with the loop above and has to start again. Five rounds would be
    // allowed, so the single status read below shows that the failure ended the loop and not the
    // callback.
    rounds = 0;
    EXPECT_EQ(PhotoStatusLoop(f.t, [&] { return rounds++ < 5; }, [](const std::array<int, 6> &) {}), -5);
    EXPECT_EQ(Count(f.journal(), "QXPeripheralStatus"), 1);
    EXPECT_EQ(Count(f.journal(), "box "), 1);
}

// The identity card: the selected 1-D type, base 64 as 0x40, the grey
// scan; a front without a symbol (-1301) is read again on the rear, any
// other failure is shown at once; texts filling the reader's buffers end.
TEST(ToolProcedures, DriverLicenseCard) {
    struct Case {
        int type;
        bool base64, grey;
        std::deque<int32_t> reads;  // the reader's replies, front first
        const char *journal;
        int32_t reply;
    };
    // The barcode type is handed on unchanged, base 64 becomes the second argument 64 in place of
    // 0, and a grey scan uses 21 where the other uses 22. In the second row the reader's first
    // argument goes from 1 to 2, from front to rear.
    const Case cases[] = {
        {52, false, true, {0},
         "QXConnectDiagnostica(31) -> 0\nQXDocHandle(0,0,0,X,21,0,1,W,0,1) -> 0\nQXReadImage(2,X) -> 0\n"
         "QXReadBarcodesDriverLicense(1, 0, 2048, 52, 1024) -> 0\ntext 1264 @ANSI 6360\ntext 1266 12345\n"
         "document 1 front rear [@ANSI 6360] [12345]\nQXDisconnect() -> 0\n",
         0},
        {50, true, true, {-1301, 0},
         "QXConnectDiagnostica(31) -> 0\nQXDocHandle(0,0,0,X,21,0,1,W,0,1) -> 0\nQXReadImage(2,X) -> 0\n"
         "QXReadBarcodesDriverLicense(1, 64, 2048, 50, 1024) -> -1301\n"
         "QXReadBarcodesDriverLicense(2, 64, 2048, 50, 1024) -> 0\ntext 1264 QEFOU0k=\ntext 1266 MTIz\n"
         "document 1 front rear [QEFOU0k=] [MTIz]\nQXDisconnect() -> 0\n",
         0},
        {51, false, false, {-1302},
         "QXConnectDiagnostica(31) -> 0\nQXDocHandle(0,0,0,X,22,0,1,W,0,1) -> 0\nQXReadImage(2,X) -> 0\n"
         "QXReadBarcodesDriverLicense(1, 0, 2048, 51, 1024) -> -1302\n",
         -1302},
    };
    for (const Case &k : cases) {
        ToolRig r;
        r.tools.images = {RowsDib({1}, 4).bytes, RowsDib({2}, 4).bytes};
        r.port.replies["QXReadBarcodesDriverLicense"] = k.reads;
        // With two reads the first entry belongs to the front that has no symbol and is empty; the
        // texts shown have to come from the rear read.
        if (k.base64)
            r.tools.licenses = {{"", ""}, {"QEFOU0k=", "MTIz"}};
        else
            r.tools.licenses = {{"@ANSI 6360", "12345"}};
        LicenseTexts texts;
        EXPECT_EQ(ReadDriverLicenseCmd(r.t, k.type, k.base64, k.grey, &texts), k.reply);
        const std::string j = r.journal();
        // Compares only the beginning, because the last row's journal goes on with a box whose
        // full text is not given. What follows it is checked separately below.
        EXPECT_EQ(j.substr(0, std::string(k.journal).size()), k.journal) << j;
        if (k.reply != 0) {
            // Shown, the texts still shown with both sides, the unit closed.
            EXPECT_EQ(Count(j, "QXReadBarcodesDriverLicense("), 1) << j;
            EXPECT_NE(j.find("box [QX31 ERROR] UNKNOWN REPLY CODE NUMBER -1302"), std::string::npos) << j;
            EXPECT_NE(j.find("document 1 front rear [@ANSI 6360] [12345]\nQXDisconnect() -> 0\n"),
                      std::string::npos)
                << j;
        }
    }
    {
        // Failures before the read: the scan's ends, the image's ends.
        ToolRig r;
        r.port.replies["QXDocHandle"] = {-8};
        // A failed feed returns its own code; the image is not fetched, and the unit is closed
        // exactly once.
        EXPECT_EQ(ReadDriverLicenseCmd(r.t, 52, false, true), -8);
        std::string j = r.journal();
        EXPECT_EQ(Count(j, "QXReadImage"), 0) << j;
        EXPECT_NE(j.find("box [QX31 ERROR] QXDocHandle"), std::string::npos) << j;
        EXPECT_EQ(Count(j, "QXDisconnect"), 1) << j;
        ToolRig f;
        f.port.replies["QXReadImage"] = {-9};
        // Without an image there is nothing to decode: the reader is not called and no document is
        // shown, although the feed itself succeeded.
        EXPECT_EQ(ReadDriverLicenseCmd(f.t, 52, false, true), -9);
        j = f.journal();
        EXPECT_EQ(Count(j, "QXReadBarcodesDriverLicense"), 0) << j;
        EXPECT_EQ(Count(j, "document"), 0) << j;
        EXPECT_NE(j.find("box [QX31 ERROR] QXReadImage"), std::string::npos) << j;
        ToolRig u;
        u.port.replies["QXConnectDiagnostica"] = {5};
        // Here the reply 5 of a connected unit counts as a failure and is returned as it is,
        // before a card is drawn in.
        EXPECT_EQ(ReadDriverLicenseCmd(u.t, 52, false, true), 5);
        j = u.journal();
        EXPECT_EQ(Count(j, "QXDocHandle"), 0) << j;
        EXPECT_NE(j.find("box [QX31 ERROR] QXConnect"), std::string::npos) << j;
    }
    {
        // Texts of the buffers' whole capacity come back whole and ended.
        ToolRig r;
        r.tools.images = {RowsDib({1}, 4).bytes, RowsDib({2}, 4).bytes};
        // Both texts are exactly as long as the reader's buffers, which leaves no room for an end
        // mark inside them. The comparisons include the length, so a lost last character or a run
        // past the end would both fail.
        r.tools.licenses = {{std::string(kLicense2DBytes, 'P'), std::string(kLicense1DBytes, 'B')}};
        LicenseTexts texts;
        EXPECT_EQ(ReadDriverLicenseCmd(r.t, 52, false, true, &texts), 0);
        EXPECT_EQ(texts.pdf417, std::string(kLicense2DBytes, 'P'));
        EXPECT_EQ(texts.barcode, std::string(kLicense1DBytes, 'B'));
    }
}
