// Cheque strips printed outside the kit (the Debian OCR-A and OCR-B font
// files through Pillow, worn, signed, stamped, scanned), read through the
// recogniser's exported read call.  The floors below are what the
// recogniser holds today: a fall fails the build, a rise moves them up.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>

#include "PrintSuiteRead.h"

namespace {

using printsuite::Strip;
using printsuite::Tally;

// What each part of the set must keep: exact lines at least, substituted
// and silently lost characters at most.
struct Floor {
    long exact, substituted, lost;
};
constexpr Floor kTunedFloor{20, 0, 0};
constexpr Floor kHeldFloor{7, 0, 0};

void Print(const char *what, const Tally &t) {
    std::printf("%-26s lines %4ld  exact %4ld (%5.1f%%)  chars %6ld  substituted %4ld  lost silently %5ld  "
                "extra %4ld  rejects %4ld  failed %ld\n",
                what, t.lines, t.exact, t.lines ? 100.0 * double(t.exact) / double(t.lines) : 0.0, t.chars,
                t.substituted, t.lost, t.extra, t.rejects, t.failed);
}

TEST(PrintedCheques, ReadAsWellAsToday) {
    void *lib = dlopen(DVK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto readText = reinterpret_cast<decltype(&DECODE_ReadText)>(dlsym(lib, "DECODE_ReadText"));
    ASSERT_NE(readText, nullptr);
    const auto strips = printsuite::LoadManifest(QX_PRINTSUITE_DIR);
    ASSERT_GT(strips.size(), 100u) << "no strips in " << QX_PRINTSUITE_DIR;
    std::map<std::string, Tally> groups;
    Tally tuned, held;
    const bool verbose = std::getenv("QX_PRINTSUITE_VERBOSE") != nullptr;
    for (const Strip &s : strips) {
        const auto dib = printsuite::LoadDib(s.file);
        ASSERT_FALSE(dib.empty()) << s.file;
        std::string read;
        int32_t rc = 0;
        const bool ok = printsuite::ReadStrip(readText, s, dib, read, rc);
        (s.held ? held : tuned).Add(s.truth, read, ok);
        const std::string key = std::string(s.held ? "held " : "tuned ") + s.font + " " + std::to_string(s.dpi) +
                                " dpi " + (s.cpi == "10.0" ? "" : s.cpi + " cpi");
        groups[key].Add(s.truth, read, ok);
        if (verbose && read != s.truth)
            std::printf("%s rc %d: %s -> %s\n", s.file.c_str(), rc, s.truth.c_str(), read.c_str());
    }
    dlclose(lib);
    for (const auto &[key, t] : groups) Print(key.c_str(), t);
    Print("tuned", tuned);
    Print("held out", held);
    EXPECT_EQ(tuned.failed + held.failed, 0);
    EXPECT_GE(tuned.exact, kTunedFloor.exact);
    EXPECT_LE(tuned.substituted, kTunedFloor.substituted);
    EXPECT_LE(tuned.lost, kTunedFloor.lost);
    EXPECT_GE(held.exact, kHeldFloor.exact);
    EXPECT_LE(held.substituted, kHeldFloor.substituted);
    EXPECT_LE(held.lost, kHeldFloor.lost);
}

// One strip printed by the generator into a folder of its own: `strip` the
// generator's case (font, dpi, bits, cpi, level, seed), read whole.
void PrintAndRead(const std::string &strip, Strip &printed, std::string &read) {
    void *lib = dlopen(DVK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto readText = reinterpret_cast<decltype(&DECODE_ReadText)>(dlsym(lib, "DECODE_ReadText"));
    ASSERT_NE(readText, nullptr);
    const std::string dir = ::testing::TempDir() + "printsuite-one-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string command = "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" QX_PRINTSUITE_SOURCE_DIR
                                "'); import make_cheques as mc; print(mc.one(('" + dir + "', " + strip +
                                ")))\" > '" + dir + "/manifest.tsv'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto strips = printsuite::LoadManifest(dir);
    ASSERT_EQ(strips.size(), 1u);
    printed = strips[0];
    int32_t rc = 0;
    EXPECT_TRUE(printsuite::ReadStrip(readText, printed, printsuite::LoadDib(printed.file), read, rc)) << rc;
    dlclose(lib);
    std::filesystem::remove_all(dir);
}

// A strip printed and read (PrintAndRead), its truth `truth`, read with a
// '!' for some characters at worst: none read as another, none lost
// without a '!'.  The read.
std::string ReadInPlace(const std::string &strip, const char *truth) {
    Strip s;
    std::string read;
    PrintAndRead(strip, s, read);
    EXPECT_EQ(s.truth, truth);
    const auto e = printsuite::Grade(s.truth, read);
    EXPECT_EQ(e.substituted, 0) << read;
    EXPECT_EQ(e.lost, 0) << read;
    return read;
}

// A strip read exactly as printed.
void ExpectReadWhole(const std::string &strip, const char *truth) { EXPECT_EQ(ReadInPlace(strip, truth), truth) << strip; }

// A strip read with no wrong or lost character whose character at
// `position` of the read is a reject.
void ExpectRejectAt(const std::string &strip, const char *truth, size_t position) {
    const std::string read = ReadInPlace(strip, truth);
    ASSERT_GT(read.size(), position) << strip << ": " << read;
    EXPECT_EQ(read[position], '!') << strip << ": " << read;
}

// One strip of a study draw: an OCR-A line with a stamp ("PAID", a date)
// over its end, where the read begins, and bank print under it.  The
// stamp's figures are read first and the band moves off them to the
// codeline; read once more along the stamp, one or two of its figures make
// no line, and the codeline's reading must stand, whole.
TEST(PrintedCheques, AStampsFiguresReadFirstDoNotTakeTheLine) {
    Strip s;
    std::string read;
    PrintAndRead("('A', 300, 8, 10.0, 1, 1040379)", s, read);
    EXPECT_EQ(s.truth, "<801248449403>TRSLHS+0254");
    EXPECT_EQ(read, s.truth);
}

// A worn 1-bit OCR-A line at 100 dpi whose third figure, a '1' with a speck
// by its flag, passed the angle of an 'I' by 4 degrees: a letter between
// two digits is a reject there, never an 'I'.
TEST(PrintedCheques, AFigureWornToALettersShapeAmongDigitsIsAReject) {
    const std::string read = ReadInPlace("('A', 100, 1, 10.0, 1, 1312122)", "<401679377<2591197815+531419>");
    EXPECT_NE(read.find("2591197815+531419>"), std::string::npos) << read;
}

// Two OCR-A lines whose account fields read all figures but one letter: a
// 1-bit line at 200 dpi whose '0', a signature's stroke on its top, passed a
// 'U''s angle by 15 degrees, and a grey line at 100 dpi whose '3' a stamp's
// frame crosses passed a 'B''s by 19.  A letter alone among nine figures or
// more of a field is a reject, never a 'U' or a 'B'; the '0', inked at both
// ends, is read with the 'U' set aside (kClosedZero).
TEST(PrintedCheques, ALoneLetterAmongAFieldsFiguresIsAReject) {
    std::string read = ReadInPlace("('A', 200, 1, 10.0, 0, 1540165)", "<894774097<2874032122+732555>");
    EXPECT_NE(read.find("2874032122"), std::string::npos) << read;
    read = ReadInPlace("('A', 100, 4, 10.0, 0, 1445042)", "<373370503621>M7FU9Q+3456");
    EXPECT_EQ(read, "<37!370503621>M7FU9Q+3456");
}

// Clean 1-bit OCR-B lines whose '0's read near a 'U' or a 'B', short of
// their angle: three of them in a run at 300 dpi, one beside an 'O' at 200
// dpi and 10.8 cpi.  OCR-B's figures stand taller than its letters, so a
// '0' as tall as the figures beside it is read, and the letter stays one.
TEST(PrintedCheques, AOneBitZeroAsTallAsTheFiguresBesideItIsRead) {
    ExpectReadWhole("('C', 300, 1, 10.0, 0, 901374)", "IT17C7532818340003881859860<");
    ExpectReadWhole("('C', 200, 1, 10.8, 0, 1304544)", "EJQ269TUOY&5509779427%");
}

// Clean 1-bit OCR-B lines at 100 dpi, the image doubled to read: their '0's
// read near a 'U' or an 'O', short of their angle, stand as tall as the
// figures beside them too, and were rejects that doubted the whole line.
TEST(PrintedCheques, ADoubledOneBitZeroAsTallAsTheFiguresBesideItIsRead) {
    ExpectReadWhole("('C', 100, 1, 10.0, 0, 901068)", "<382Z7TG1+513081183>62LUT#");
    ExpectReadWhole("('C', 100, 1, 10.0, 0, 1331071)", "IT98A3645924925672352636790<");
}

// A clean 1-bit OCR-A line at 200 dpi whose last field, four figures, ends
// in a '0' read as a 'B' that passed its angle by nothing, with a 'U' next:
// a lone letter among a short field's figures, barely sure of its shape, is
// a reject too.
TEST(PrintedCheques, ABarelySureLoneLetterAmongAShortFieldsFiguresIsAReject) {
    const std::string read = ReadInPlace("('A', 200, 1, 10.8, 0, 1540486)", "<137941764432>ECAWHK+7490");
    EXPECT_EQ(read.back(), '!') << read;
}

// Clean grey OCR-A lines whose figure lost a stroke that fell across two
// rows of pixels, half its ink in each: at 100 dpi a '0' without its top
// read a 'U' at 54 degrees of its 19, at 300 dpi a '6' without its loop an
// 'L'.  One level paler each reads its figure sure: the letter is a reject.
TEST(PrintedCheques, AGreyFiguresStrokeLostUnderTheThresholdLeavesNoLetter) {
    std::string read = ReadInPlace("('A', 100, 8, 10.0, 0, 1395090)", "<216781673905>HR0HOT+8755");
    EXPECT_NE(read.find("<2167816739!5>"), std::string::npos) << read;
    read = ReadInPlace("('A', 300, 8, 10.0, 1, 1540388)", "<868541620197>VVZ39V+6473");
    EXPECT_EQ(read.find('L'), std::string::npos) << read;
    read = ReadInPlace("('A', 100, 24, 10.0, 0, 1550126)", "2O30-10288422B/83017");
    EXPECT_EQ(read.find('U'), std::string::npos) << read;
}

// Clean grey OCR-A lines at 100 dpi whose '0' had its left stroke across
// two columns of pixels: the box, one column short, read a '3' at 41 to 43
// degrees.  That column is ink from top to bottom, where a '3' is open: the
// figure is a reject.
TEST(PrintedCheques, AFiguresLeftStrokeInkedWhereAThreeIsOpenIsAReject) {
    std::string read = ReadInPlace("('A', 100, 4, 10.0, 0, 1560060)", "<236712082<4330625489+438860>");
    EXPECT_NE(read.find("<433!625489+"), std::string::npos) << read;
    read = ReadInPlace("('A', 100, 4, 10.0, 0, 1390063)", "XMC3-7626102BG/75233");
    EXPECT_NE(read.find("76261!2BG"), std::string::npos) << read;
}

// OCR-A lines whose character lacks the bar that tells it from a look-alike:
// a grey '0' at 100 dpi whose left stroke wore pale read a '3' 31 degrees
// past its angle, a clean 1-bit '0' at 10.8 cpi a 'B', a 1-bit '7' whose
// stem ends straight a 'Z'.  With no middle bar, or no base, each is a
// reject, never the look-alike.
TEST(PrintedCheques, ACharacterWithoutTheBarThatTellsItIsAReject) {
    ExpectRejectAt("('A', 100, 4, 10.0, 1, 1560037)", "M6TX-76302788M/72520", 8);
    ExpectRejectAt("('A', 200, 1, 10.8, 0, 1330502)", "0KBF-568353KQ6/05617", 0);
    const std::string read = ReadInPlace("('A', 200, 1, 10.0, 1, 900166)", "<118087107395>737V4P+1655");
    EXPECT_EQ(read.find('Z'), std::string::npos) << read;
}

// Worn grey alphanumeric OCR-B lines whose 'T' lost its right arm to wear:
// the stem and left arm, boxed alone, read '1' by 20 to 51 degrees (300
// dpi, 100 dpi).  A '1''s flag slants down from the top of its stem; a bar
// flat at the very top that ends in free space is no '1': a reject.  The
// '1's of a clean line of the same font keep their reads.
TEST(PrintedCheques, AOneWithAFlatBarAtItsTopIsAReject) {
    ExpectRejectAt("('C', 300, 24, 10.0, 1, 1446456)", "IT10J0338742062612098375183<", 1);
    ExpectRejectAt("('C', 300, 4, 10.0, 1, 1391384)", "PMONAHOTCR&5022697820%", 7);
    ExpectRejectAt("('C', 100, 24, 10.0, 1, 1561189)", "IT65P8333531123386167310651<", 1);
    ExpectReadWhole("('C', 100, 24, 10.0, 0, 1496185)", "IT62L8508503250408311343117<");
}

// Clean alphanumeric OCR-B lines at 300 dpi (1-bit, grey) whose 'P', a
// pen's line over one, read 'F' by 18 and 20 degrees with 'P' next.  An
// 'F' is open on its right between its bars, where the 'P''s bowl is
// inked: a reject.
TEST(PrintedCheques, AnFWhoseRightSideABowlShutsIsAReject) {
    ExpectRejectAt("('C', 300, 1, 10.0, 0, 1391347)", "<LFEK72VO+364818887>WP8KX#", 21);
    ExpectRejectAt("('C', 300, 8, 10.0, 0, 1561422)", "1UW52U53SP&7928890053%", 9);
}

// Alphanumeric OCR-B lines at 300 dpi, a clean 1-bit one at 9.3 cpi and a
// heavily worn grey one, whose 'N' read 'M' by 11 and 12 degrees.  Its
// diagonal joins the right stem at the foot, twice the stem's width there,
// where an 'M''s arms join it at the top: a reject.
TEST(PrintedCheques, AnMWhoseRightStemADiagonalJoinsAtTheFootIsAReject) {
    ExpectRejectAt("('C', 300, 1, 9.3, 0, 1304530)", "<AP0LB8WI+596003758>U0TYN#", 24);
    ExpectRejectAt("('C', 300, 8, 10.0, 2, 1561448)", "6LIHD6N4GN&0294371191%", 9);
}

// A grey OCR-A line at 300 dpi under a stamp: the grey 'P' of "PAID" over
// its '-' made a box that read a 'P' sure.  The box's grey runs on into the
// blanks beside it and its dark ink alone is no 'P': a reject.
TEST(PrintedCheques, AStampsGreyLetterOverAGlyphIsAReject) {
    const std::string read = ReadInPlace("('A', 300, 8, 10.0, 0, 1495384)", "136B-087975DGZ/33831");
    EXPECT_EQ(read.find('P'), std::string::npos) << read;
    EXPECT_NE(read.find("87975D"), std::string::npos) << read;
}

// Worn alphanumeric OCR-B at 10.8 characters per inch (grey, 300 dpi): the
// first '0' of a field of six figures read 'O' past its angle by 6 degrees,
// '0' next; in a line of figures after a few letters, a '0' nine figures
// from the letters and eleven before the end read 'O' past it by 17.  A
// letter alone in a field that long, or deep in a run of figures, whose
// next class is a figure is that figure's look-alike: a reject, never an
// 'O'.
TEST(PrintedCheques, AFiguresLookAlikeAmongAFieldsFiguresIsAReject) {
    ExpectRejectAt("('C', 300, 8, 10.8, 1, 1351575)", "DS7VT35NGR&0454729484%", 11);
    ReadInPlace("('C', 300, 8, 10.8, 1, 1491575)", "IT71T0633278185048296137399<");
}

// A 300 dpi 1-bit line whose last character, a bold '#', a stamp's frame
// crosses: glyph and frame fill over three quarters of the cell's ink box,
// which once made it a blot, and the line ended a character short with no
// '!' for it.
TEST(PrintedCheques, ABoldGlyphUnderAStampsFrameAtTheLinesEndIsShown) {
    const std::string read = ReadInPlace("('C', 300, 1, 10.0, 1, 1446363)", "<28YA1JBM+000926768>YCSH9#");
    EXPECT_EQ(read.back(), '!') << read;
}

// A 300 dpi grey OCR-A line whose 'W' a signature's stroke touches at its
// first stem: the walk cut the stem off with the stroke, and the rest, in
// the shape of a 'U', passed the 'U''s angle by a degree.  The 'W' whole
// is sure of its class: the box is a reject (and the line's narrow reads
// with it), never a 'U', and nothing of the line is read wrong.
TEST(PrintedCheques, AGlyphCutShortByAStrokeIsAReject) {
    const char *truth = "JAVP-093712GAW/68649";
    const std::string read = ReadInPlace("('A', 300, 8, 10.0, 0, 500372)", truth);
    EXPECT_NE(read.find("A!/"), std::string::npos) << read;
    EXPECT_EQ(printsuite::Grade(truth, read).Total(), 0) << read;
}

// A grey OCR-B line at 200 dpi where a signature's stroke comes down in a
// 'V' onto a '3''s top: its flatter arm runs on over the band's edge past
// the '3', up and away from the next figure.  That arm is the stroke's own
// ink, not a stroke on to the next character: the '3' is read without it,
// and the '0' after it, sure of its class, is no longer doubted.
TEST(PrintedCheques, AStrokeTurningAwayOverAGlyphLeavesItRead) {
    ExpectReadWhole("('F', 200, 8, 10.0, 0, 501818)", "9101870933<926135092899>6249308663+05<");
}

// Two study draws of clean 1-bit numeric OCR-B at 300 dpi, signed across
// the line with a thin pen.  In one a stroke comes down flatter than 45
// degrees onto the '>' and turns on its tip, and another leaves the band
// over the '5' at a slant; in the other a flat stroke lies over an '8''s
// top and a second crosses the '4' beside it.  Taken out only at the
// band's edge, the flat strokes' remnants over the figures were rejects
// (and the '8' was held back by the next figure's stroke): followed into
// the band, the lines read whole.
TEST(PrintedCheques, AFlatStrokeOverAOneBitGlyphIsTakenOutInTheBand) {
    ExpectReadWhole("('F', 300, 1, 10.0, 0, 1391872)", "7246952082<189834458842>9725393153+09<");
    ExpectReadWhole("('F', 300, 1, 10.8, 0, 1442098)", "<143739701037432774>86863048850+08<");
}

// A worn grey OCR-B line at 200 dpi whose '5' lost the ink where its bowl
// turns: the walk kept its top, shorter across than the line, and read
// nothing.  Grown across to the ink of the band in its rows, it is a '5'.
TEST(PrintedCheques, AGlyphWornApartAcrossIsReadWhole) {
    ExpectReadWhole("('F', 200, 8, 10.0, 1, 501834)", "5007820461<225907493938>3725053830+46<");
}

// A grey OCR-B line at 300 dpi, clean, with the bank's pale print ("PAY TO
// THE ORDER OF") passing under the blanks between its fields.  The pieces
// of that print are no character and no damage to the glyphs: alone they
// leave the line's characters as read, a '6' sure of its class at 27
// degrees too.
TEST(PrintedCheques, PalePrintBetweenFieldsLeavesTheLineRead) {
    ExpectReadWhole("('B', 300, 8, 10.0, 0, 900909)", "72<020368735<5516195246+5308253>");
}

// One strip of a study draw: a grey OCR-A line at 100 dpi under a stamp's
// frame, a signature and words.  The busiest line of pieces the size of a
// character is the stamp's, and the search read on from a stroke finds no
// codeline either: the region is read once more along its other lines, and
// the codeline comes back as characters and rejects, never empty.
TEST(PrintedCheques, ALineWhoseBandOtherPrintTookIsReadAlongItsOwn) {
    const std::string read = ReadInPlace("('A', 100, 8, 10.0, 2, 1303101)", "IDTZ-712611RAC/35056");
    EXPECT_GE(read.size(), 10u) << read;
}

// One strip of a study draw: a 1-bit OCR-B line at 300 dpi worn to specks,
// with a signature looping over and under it.  Nothing is read; the
// signature's ink beside the line outweighs the specks, yet only in the
// bands it runs through: the line stands out of most of the window and
// comes back as rejects, never empty.
TEST(PrintedCheques, ALineWornToSpecksUnderASignatureIsNeverEmpty) {
    const std::string read = ReadInPlace("('F', 300, 1, 10.0, 2, 1321889)", "<309727909310868607>07485024790+67<");
    EXPECT_GE(read.size(), 8u) << read;
}

// A grey OCR-B line at 200 dpi whose '7' a pale diagonal parted from its
// top bar: the walk kept the stem, and the bar runs along past the stem's
// rows.  Grown across in the glyph's rows, not the stem's alone, it is a
// '7' again.
TEST(PrintedCheques, AGlyphWornApartAcrossIsReadWithItsWholeBar) {
    ExpectReadWhole("('B', 200, 4, 10.0, 1, 500721)", "<443950-3845246>368755841153+");
}

// Study draws signed across the line, whose only rejects were the pen's
// pieces in the blanks beside a mark, shown by no '!': a grey OCR-A line at
// 200 dpi and a grey OCR-B one at 300 dpi whose '9' a stroke crosses.  Its
// region asked the damaged line's angle, and one figure read right short of
// it was the line's lone '!'.  Such a region asks kHiddenRejectDoubt's.
TEST(PrintedCheques, PenPiecesHiddenBesideAMarkLeaveTheFiguresRead) {
    ExpectReadWhole("('A', 200, 4, 10.0, 0, 1445186)", "<690076984451>OI67FX+7718");
    ExpectReadWhole("('B', 300, 4, 10.0, 0, 1545861)", "8270328540931231>99635032+903<");
}

// Study draws of medium-worn lines damaged on one side only: a stamp and a
// signature over the right half of a grey OCR-B line at 300 dpi, a
// signature over the right end of a grey numeric OCR-B line at 200 dpi.
// The line's doubt, grown with each '!' the damage showed, took sharp
// figures of the clean half to '!' too, sure of their class at 45..58
// degrees.  Far from every '!' and foreign ink, beside sure neighbours and
// spanning the band, they stand.
TEST(PrintedCheques, CleanFiguresFarFromALinesDamageAreRead) {
    std::string read = ReadInPlace("('B', 300, 8, 10.0, 1, 900898)", "8438984779964959>59287903+712<");
    EXPECT_NE(read.find("99649"), std::string::npos) << read;
    read = ReadInPlace("('F', 200, 24, 10.0, 1, 1561867)", "4809264001<567464649224>9440428297+82<");
    EXPECT_NE(read.find("9264001<56746464"), std::string::npos) << read;
}

// Mild alphanumeric OCR-B lines at 300 dpi (grey) with a stamp over their
// last field.  Its rejects raised the line's doubt with each '!', and the
// '!' that doubt made raised it again, until the clean letters at the
// line's start, sure of their class and far from the stamp, went '!' too.
// Four pitches and more from every '!' and foreign ink, they are read.
TEST(PrintedCheques, ACleanStretchFarFromALinesDamageIsRead) {
    std::string read = ReadInPlace("('C', 300, 24, 10.0, 0, 1541479)", "ZSUBPHI3XQ&6130312285%");
    EXPECT_EQ(read.rfind("ZSUBPHI3XQ&61", 0), 0u) << read;
    read = ReadInPlace("('C', 300, 8, 10.0, 0, 1541425)", "PDKZJ1VNP0&3864540088%");
    EXPECT_EQ(read.rfind("PDKZJ1", 0), 0u) << read;
}

// Study draws of clean 1-bit lines at 300 dpi: an OCR-A line with faint
// bank print above its end, a numeric OCR-B line at 9.3 cpi with a
// signature's loop over its second field.  Pieces of that ink were
// rejected off the band and eased the line's doubt, and the line then lost
// its '-', read sure a dozen pitches and more away: the only '!' of either
// line.  Far from every piece of foreign ink, the dash stands.
TEST(PrintedCheques, ADashFarFromWhatDamagedALineShowingNoRejectStands) {
    ExpectReadWhole("('A', 300, 1, 10.0, 0, 1330312)", "8JC6-712855BXF/96975");
    ExpectReadWhole("('B', 300, 1, 9.3, 0, 1301006)", "<868668-2031237>102923956480+");
}

// Study draws of clean 1-bit lines at 300 dpi, OCR-A and alphanumeric
// OCR-B: a '0' among figures read too near its look-alike letter ('U',
// 'O') to pass its angle, the line's only reject, whose doubt then took
// weak figures of the line.  Among figures, the rest of the line sure, it
// is a '0'.
TEST(PrintedCheques, ALoneZeroOfACleanOneBitLineAmongFiguresIsRead) {
    ExpectReadWhole("('A', 300, 1, 10.0, 0, 1540294)", "<824094355<4599204559+420995>");
    ExpectReadWhole("('C', 300, 1, 10.0, 0, 1561368)", "<ZZY6QI1F+264130616>VJJYG#");
    ExpectReadWhole("('C', 300, 1, 10.0, 0, 1301365)", "3U38E1JMD4&7054901763%");
    // Weak letters elsewhere on the line keep the '!': its doubt had shown
    // an 'M' read 'N' and a '0' read 'O' as '!'.
    ReadInPlace("('C', 300, 1, 10.8, 0, 1446562)", "E6MNCRC9G9&3619083276%");
    ExpectReadWhole("('C', 300, 1, 10.8, 0, 1301568)", "IT06N9585280711636131867434<");
}

// Study draws of grey lines: a '0' among figures that no threshold the
// search tried read past its look-alike letter, the line's only reject,
// whose doubt then took weak figures of the line (the alphanumeric OCR-B
// line at 100 dpi kept only a dozen).  It is a '0' as on a 1-bit line.  A
// worn '+' of a grey OCR-B line, read as the 'F' its reject's doubt had
// shown as '!', keeps that doubt: grey '0's are no tall '0's.
TEST(PrintedCheques, ALoneZeroOfAGreyLineAmongFiguresIsRead) {
    ExpectReadWhole("('A', 100, 8, 10.0, 0, 1390087)", "<816782268<2944149608+373738>");
    ExpectReadWhole("('C', 300, 8, 10.0, 0, 1441425)", "V7F9RCFTRK&0588994744%");
    ExpectReadWhole("('C', 100, 8, 10.0, 0, 1396161)", "IT18P9791981040667089185950<");
    ReadInPlace("('C', 300, 8, 10.8, 1, 1396579)", "<T7FM9ATM+664854048>RFAW4#");
}

// Study draws of clean 1-bit lines, OCR-A at 200 and 300 dpi and
// alphanumeric OCR-B at 200 and 300 dpi: '0's read next to 'U' short of
// their angle, or 'U' first, were rejects, and their '!' doubted the other
// weak figures of the line.  Inked at both ends, such a box is no 'U', and
// read against every other class it is a '0'; an 'O' of the line stays one.
TEST(PrintedCheques, AZeroClosedAtBothEndsIsReadPastTheOpenLetter) {
    ExpectReadWhole("('A', 300, 1, 9.3, 0, 1300456)", "<080478575<8780963984+352317>");
    ExpectReadWhole("('A', 200, 1, 10.0, 0, 1540165)", "<894774097<2874032122+732555>");
    ExpectReadWhole("('A', 300, 1, 10.8, 0, 1545506)", "ET0O-598796TFU/08622");
    ExpectReadWhole("('C', 200, 1, 9.3, 0, 1446506)", "IT98Z2704674815317122219294<");
    ExpectReadWhole("('C', 300, 1, 10.0, 0, 1441368)", "<5UG5JHU6+808466101>CYW9G#");
}

// Clean 1-bit OCR-A lines at 100 and 300 dpi whose '0's read near a 'B',
// short of their angle, 'U' next once the 'B' was set aside: rejects whose
// '!' doubted the rest of the line.  With no ink in the 'B''s middle bar
// and both ends inked, such a box is neither, and read against the other
// classes it is a '0'; the 'B' of the second line stays one.
TEST(PrintedCheques, AOneBitZeroWithoutABarIsReadPastTheBarredLetter) {
    ExpectReadWhole("('A', 100, 1, 10.0, 0, 900003)", "<705673828<4969017979+967409>");
    ExpectReadWhole("('A', 300, 1, 10.8, 0, 1350510)", "KAZ2-426040WBI/99506");
}

// A grey OCR-B line at 200 dpi with a signature's stroke coming down past
// its final '<' and turning along the base: the piece in the band read as
// a '7' just at its angle, two pitches and more past the line's end.  It
// is no character of the line.
TEST(PrintedCheques, AStrokePastTheLinesEndIsNoCharacter) {
    ExpectReadWhole("('B', 200, 8, 10.0, 1, 500754)", "1065800995440998>71199835+205<");
}

// Study draws of clean lines read whole but for a '!' past their end: a
// signature's dark 'V' dipping through the band after the last '>' of a
// grey OCR-B line at 200 dpi, and the tip of a pen stroke touching the
// band's top past the last '9' of an OCR-A line at 300 dpi.  Their ink in
// the band runs on out of it and is thinner than the print and under half
// a character's: no character stands there, no '!'.
TEST(PrintedCheques, AStrokesScrapPastTheLinesEndLeavesNoMark) {
    ExpectReadWhole("('B', 200, 8, 10.0, 0, 1445750)", "75<334237587<2361697946+5999176>");
    ExpectReadWhole("('A', 300, 24, 10.0, 0, 1445417)", "<957946801811>3MMXZZ+4299");
}

// Study draws whose lines hold rejects already, each with a character
// beyond an end of the text that left nothing: a bold '%' a signature's
// stroke runs down from, dense enough to pass for a blot at the paper's
// level; a final '<' of a worn 1-bit line at 100 dpi down to a pixel at
// its arms' ends, and a first '<' at 300 dpi down to the pixels of its
// point, both past the cell beside the end character; a final '>' of a
// faint grey line at 100 dpi worn to thin pieces under half the print's
// level.  Each is a '!' now.
TEST(PrintedCheques, AnEndCharacterOfADamagedLineWornToASpeckIsAReject) {
    std::string read = ReadInPlace("('C', 200, 4, 10.0, 1, 1301249)", "E77E4SKB07&5909742014%");
    EXPECT_EQ(read.back(), '!') << read;
    read = ReadInPlace("('F', 100, 1, 10.0, 2, 1301586)", "<280331450455277823>17008979022+04<");
    EXPECT_EQ(read.back(), '!') << read;
    read = ReadInPlace("('A', 300, 1, 10.0, 1, 1380292)", "<688974826<9433462460+298263>");
    EXPECT_EQ(read.front(), '!') << read;
    read = ReadInPlace("('B', 100, 24, 10.0, 2, 1320662)", "60<011877148<8344470024+5576101>");
    EXPECT_EQ(read.back(), '!') << read;
}

// One strip of a study draw: a worn 1-bit OCR-B line at 200 dpi with a
// reject, whose '-' wore into two pieces, each too short for a character
// and neither as high as one: the cell between its neighbours is a '!'.
TEST(PrintedCheques, AMarkWornApartOnADamagedLineIsAReject) {
    ReadInPlace("('B', 200, 1, 10.0, 1, 1350691)", "<455578-5444229>824724884884+");
}

// Clean 1-bit OCR-A at 200 dpi: the scanner's fixed threshold left each
// '0' a pixel thin, a few degrees short of the 'U' beside it, and the
// damaged-line doubt then took more of the line.  Read again with the
// strokes thickened, the '0's stand and the line reads whole.
TEST(PrintedCheques, AThinOneBitLineIsReadWithItsStrokesThickened) {
    ExpectReadWhole("('A', 200, 1, 10.0, 0, 500162)", "<548616208<1323810388+603365>");
}

// Clean 1-bit alphanumeric OCR-B at 200 dpi, 9.3 characters per inch: its
// 'H' fell short of the 'U' as scanned, and read thickened both ways.
TEST(PrintedCheques, AThinOneBitLetterIsReadWhenBothThickenedVariantsNameIt) {
    ExpectReadWhole("('C', 200, 1, 9.3, 0, 501506)", "<WFK8WC2I+008635032>PBH9X#");
}

// Clean 1-bit OCR-A from printers off the standard pitch (study draws, 9.3
// and 10.8 characters per inch at 200 dpi): its thin '0's as scanned read a
// 'U' or a 'B' far short of that letter's angle, '0' next, and sure a pixel
// thicker; left rejects, the line's doubt took most of the line to '!'.
// Held as the thickened figure, the lines read whole, the letters of the
// second line passing their angles by the margin such a line asks.
TEST(PrintedCheques, AThinOneBitFigureScannedAsALetterIsReadThickened) {
    ExpectReadWhole("('A', 200, 1, 9.3, 0, 900436)", "<397062678<1162643690+160266>");
    ExpectReadWhole("('A', 200, 1, 10.8, 0, 1560492)", "<862670471935>B26W16+9024");
}

// Clean alphanumeric OCR-B at 100 dpi (1-bit, grey): its '0's read '0' a
// few degrees short of their angle, 'O' next, and both thickened variants
// named '0' without reaching it; left rejects, the line's doubt took most
// of the line to '!'.  A figure that near its angle, named so by both
// variants, is read, and the lines whole.
TEST(PrintedCheques, AFigureBothThickenedVariantsNameNearItsAngleIsRead) {
    ExpectReadWhole("('C', 100, 1, 10.0, 0, 901065)", "IT00B3276217881124669062332<");
    ExpectReadWhole("('C', 100, 8, 10.0, 0, 501134)", "IT37F9064268826655577843370<");
}

// Study draws of numeric OCR-B at 9.3 characters per inch, its glyphs
// bolder than the templates: one '6' (grey, 200 dpi) or a few figures
// (1-bit, 300 dpi) fell short of their angles and read further off
// thickened, and the damaged-line doubt then took the line to '!'.  With
// their strokes a pixel thinner they read sure, and the lines whole.
TEST(PrintedCheques, BoldNumericGlyphsAreReadWithTheirStrokesThinned) {
    ExpectReadWhole("('B', 200, 8, 9.3, 1, 1495965)", "<450002-3390983>535657466640+");
    ExpectReadWhole("('F', 300, 1, 9.3, 0, 1542052)", "0418937315<621483918115>7992628885+10<");
}

// Clean 1-bit alphanumeric OCR-B from printers off the standard pitch (study
// draws, 10.8 characters per inch at 200 and 300 dpi): every glyph came out
// that much smaller than the templates, its angles fell short and the
// line's doubt showed nearly all as '!'.  Read again brought to the font's
// pitch, the lines read whole.
TEST(PrintedCheques, AOneBitLineOffTheFontsPitchIsReadBroughtToIt) {
    ExpectReadWhole("('C', 200, 1, 10.8, 0, 901542)", "QUWCOF6K20&8396587891%");
    ExpectReadWhole("('C', 300, 1, 10.8, 0, 1546564)", "IT07J0521431868623608261764<");
}

// Worn grey numeric OCR-B from printers off the standard pitch (study
// draws, 10.8 characters per inch at 300 dpi, 9.3 at 200): a few glyphs fell
// short of their angles as '!' ('1', '6' twice and '9'; '5' and '7'), the
// rest read.  Read again brought to the font's pitch, into as many boxes,
// the lines read whole.
TEST(PrintedCheques, AGreyNumericLineOffTheFontsPitchIsReadBroughtToIt) {
    ExpectReadWhole("('B', 300, 8, 10.8, 1, 1446055)", "7446342608405649>16660598+453<");
    ExpectReadWhole("('B', 200, 8, 9.3, 1, 1560979)", "2116268628397810>51167588+267<");
}

// The same at 9.3 characters per inch, whose larger glyphs the read again
// shrinks: each pixel the most ink of those it took, their edges came out
// bold and a few glyphs stayed '!' ('2' and '8'; '8', '7' and '5').  The mean
// of those pixels reads the lines whole.
TEST(PrintedCheques, AGreyNumericLineOfLargerGlyphsIsReadShrunkToTheFontsPitch) {
    ExpectReadWhole("('B', 200, 8, 9.3, 1, 1395981)", "3839683487566288>02642830+782<");
    ExpectReadWhole("('B', 300, 8, 9.3, 1, 1441005)", "4811442763085777>03094667+965<");
}

// Worn grey alphanumeric OCR-B from printers off the standard pitch (study
// draws, 9.3 and 10.8 characters per inch at 200 dpi): most glyphs fell
// short of their angles as '!'.  Read again brought to the font's pitch,
// the lines read whole.
TEST(PrintedCheques, AGreyAlphanumericLineOffTheFontsPitchIsReadBroughtToIt) {
    ExpectReadWhole("('C', 200, 8, 9.3, 1, 1561501)", "<5CNSTO2N+846389580>FMJZT#");
    ExpectReadWhole("('C', 200, 8, 10.8, 1, 1441557)", "IF3R45C8YW&1094584770%");
}

// Heavier worn lines of the same, read again at the pitch, named a 'K' an
// 'X' and a 'P' an 'F', each a letter where the first read had a '!' and
// within a degree of its angle: such a letter keeps the first read.
TEST(PrintedCheques, AWeakLetterOfAGreyLineReadAgainAtThePitchKeepsTheReject) {
    ReadInPlace("('C', 200, 8, 10.8, 1, 1556543)", "<7HILPCKD+760426187>QT9QB#");
    ReadInPlace("('C', 300, 8, 10.8, 1, 1301571)", "5PQA2KXNN6&4559582056%");
}

// Study draws of clean grey OCR-B at 300 dpi: a signature's tail passing
// over the blank between two fields, and a stamp's words over the line's
// start.  The classifier rejects those boxes, yet they lie clear of the
// characters' band: no character of the line, no '!'.
TEST(PrintedCheques, ARejectClearOfTheLinesBandLeavesNoMark) {
    ExpectReadWhole("('B', 300, 4, 10.0, 0, 1300879)", "<943623-0558797>904536649293+");
    ExpectReadWhole("('B', 300, 8, 10.0, 0, 1303897)", "<947728-3924716>832144041153+");
}

// A study draw of grey numeric OCR-B at 300 dpi: a stamp frame's edge
// runs down the blank between a '1' and a '0' read a pitch apart; its
// box was rejected, a '!' where no character has room.
TEST(PrintedCheques, ARejectSqueezedBetweenCharactersAPitchApartLeavesNoMark) {
    ExpectReadWhole("('F', 300, 8, 10.0, 0, 1304944)", "<271979310237590915>25892370087+90<");
}

// Study draws of clean OCR-B at 300 dpi, 4 and 24 bits: bank print ("NOT
// NEGOTIABLE") over the blank between two fields, and bank print ("PAY TO
// THE ORDER OF") running on beyond the end of the line.  The classifier
// rejects those boxes; their ink is all paler than half the line's print:
// no character, no '!'.
TEST(PrintedCheques, APaleRejectClearOfTheTextLeavesNoMark) {
    ExpectReadWhole("('B', 300, 4, 10.0, 0, 1330858)", "<614591-1842599>248875857398+");
    ExpectReadWhole("('B', 300, 24, 10.0, 0, 900954)", "21<227977495<3373363076+9294662>");
}

// Study draws of clean lines read whole but for '!' past their end: the
// frame and bold words ("PAID", a date) of a stamp reaching into the band
// after the final '#' of an OCR-B line at 200 dpi, after the final '<' of
// one at 300 dpi, and after a '+' at 200 dpi, where the line's '-' stood
// only once the '!' went.  Their ink in the band joins the stamp's above
// it and is paler than the print: no character, no '!'.
TEST(PrintedCheques, AStampsWordsPastTheLinesEndLeaveNoMark) {
    ExpectReadWhole("('C', 200, 24, 10.0, 0, 1301329)", "<Q8E89FNO+545597681>U39Z7#");
    ExpectReadWhole("('F', 300, 24, 10.0, 0, 1547001)", "<115484829796426433>96447452523+05<");
    ExpectReadWhole("('B', 200, 8, 10.0, 0, 1495768)", "<915760-3104838>970641761749+");
}

// Study draws of numeric OCR-B: a pen stroke's end over the blank a '>'
// leaves before the next field, at 200 dpi; a stamp frame's edge across
// that blank, at 300 dpi, whose piece the classifier rejected.  Neither
// fills the characters' band: no character stands there, no '!'.
TEST(PrintedCheques, AStrokesPieceInTheBlankAfterAFieldsEndLeavesNoMark) {
    ExpectReadWhole("('F', 200, 4, 10.0, 0, 1441776)", "8188260099<977028971923>7312885945+79<");
    ExpectReadWhole("('F', 300, 4, 10.0, 0, 1441935)", "<518281477482739025>77107504617+51<");
}

// Tuned strips, each clean but for one character read where the line has
// none: a signature's stroke crossing the band above the blank after a
// numeric OCR-B '+' at 300 dpi, read '7' at a low angle with its centre a
// third of the band off the characters'; and a grey stamp's figures in the
// blank after an OCR-A '+' at 200 dpi, read '-' though its ink is all
// paler than half the print.  Neither is a character of the line.
TEST(PrintedCheques, AStrokeOrAStampReadInAFieldsBlankIsNoCharacter) {
    ExpectReadWhole("('F', 300, 24, 10.0, 1, 502002)", "<619656001691239415>84484641182+76<");
    ExpectReadWhole("('A', 200, 4, 10.0, 0, 500204)", "<080497089<1824971015+170344>");
}

// Study draws of OCR-A and OCR-B: a stroke's piece in the blank after a
// field's '+' read as a '-' nearer the '+' than the character after it, at
// 200 dpi 8 bits and 100 dpi 24 bits.  A dash stands mid-way between its
// neighbours: there is none there.
TEST(PrintedCheques, ADashOffItsCellInAFieldsBlankIsNoDash) {
    for (const auto &[strip, truth] :
         {std::pair{"('A', 200, 8, 10.0, 0, 900216)", "<041491133<5479900106+307870>"},
          std::pair{"('B', 100, 24, 10.0, 0, 900651)", "27<414799505<8048241060+7350786>"}}) {
        const std::string read = ReadInPlace(strip, truth);
        EXPECT_EQ(printsuite::Grade(truth, read).extra, 0) << read;
    }
}

// Study draws of OCR-A and OCR-B where a bar of a figure, cut alone by a
// stroke or by wear, was read as a field's '+': its box spanned a third to
// a half of the figures' beside it along, where a true mark fills its cell
// as they do.  A '!' stands there, never a '+'.
// A study draw's 1-bit OCR-B line whose closing '<' a stamp's frame
// touches, the frame running on out of the band: the mark and the frame
// are one piece of ink as wide as the print.  Taken for a scrap of the
// frame past the line's end, the '<' went with no '!' for it.
TEST(PrintedCheques, AMarkAStampsFrameTouchesAtTheLinesEndIsNeverDroppedSilently) {
    ReadInPlace("('F', 200, 1, 10.0, 0, 1391731)", "9599336116<138601385778>6450421034+85<");
}

TEST(PrintedCheques, ANarrowFieldMarkAmongFiguresIsAReject) {
    for (const auto &[strip, truth] : {std::pair{"('A', 300, 1, 9.3, 0, 900462)", "D6PC-389846VRM/55476"},
                                       std::pair{"('A', 200, 1, 10.0, 1, 1495163)", "E2MF-255938J7O/41189"},
                                       std::pair{"('B', 100, 8, 10.0, 1, 1540625)", "59<854381803<3538324160+0305491>"},
                                       std::pair{"('B', 300, 1, 10.0, 1, 1545820)", "03<838512247<5674213615+3683247>"}}) {
        const std::string read = ReadInPlace(strip, truth);
        EXPECT_LE(std::count(read.begin(), read.end(), '+'), std::count(truth, truth + std::strlen(truth), '+'))
            << read;
    }
}

// Study draws' clean lines where a field's mark was read from the lower
// part of a figure whose top the search had cut off (a grey OCR-B '5' at
// 300 dpi under pale bank print read '>'), or from a bar of one ('1' read
// '+', '2' read '<'): the box lay well off the middle of the figures' band,
// where a true mark is set.  A '!' stands there, never a mark.
TEST(PrintedCheques, AFieldMarkOffTheMiddleOfTheBandIsAReject) {
    for (const auto &[strip, truth] :
         {std::pair{"('B', 300, 8, 10.0, 1, 1445898)", "79<242930287<5437583140+3076942>"},
          std::pair{"('F', 300, 1, 10.0, 1, 1446879)", "0788153955<540569152065>0921538118+83<"},
          std::pair{"('F', 200, 4, 10.0, 1, 1561798)", "<234642693292086851>46602106740+26<"},
          std::pair{"('F', 100, 24, 10.0, 1, 1446702)", "9246300027<908852166013>9283900599+56<"}})
        ReadInPlace(strip, truth);
}

// Grey numeric OCR-B lines at 100 dpi whose '+' the search cut to its bar
// alone, its thin upright left above and below the box, and read '-': a
// '!' stands there, never a '-'.  A '-' of its own in a grey line keeps
// its read.
TEST(PrintedCheques, APlusCutToItsBarIsNoDash) {
    for (const auto &[strip, truth] : {std::pair{"('B', 100, 4, 10.0, 0, 1545582)", "4887880781649178>93977653+895<"},
                                       std::pair{"('B', 100, 8, 10.0, 0, 1560603)", "<232541-0448317>471327332704+"}}) {
        const std::string read = ReadInPlace(strip, truth);
        ASSERT_EQ(read.size(), std::strlen(truth)) << read;
        EXPECT_NE(read[std::strchr(truth, '+') - truth], '-') << read;
    }
    ExpectReadWhole("('B', 100, 24, 10.0, 0, 900666)", "<367901-8614829>353271569675+");
}

// A signature zigzags down onto a line, its arms meeting in a 'V' at a
// figure's top: carried on straight into the band, one arm's path took the
// figure's bars (a 1-bit OCR-B '4'; a grey '8' left 4 degrees short of a
// damaged line's angle), and the outward trace, taking both arms for one,
// was off course.  Looked at once more with each arm traced alone and the
// path ended at the point, the figures read.
TEST(PrintedCheques, AStrokesPointOnAGlyphEndsItsPath) {
    ExpectReadWhole("('F', 300, 1, 10.0, 0, 1491881)", "0649314890<033410390167>4317017639+11<");
    const std::string read = ReadInPlace("('B', 300, 8, 10.0, 0, 500894)", "45<798922665<6082909555+6840901>");
    EXPECT_NE(read.find("+6840901>"), std::string::npos) << read;
}

// A signature's steep stroke crosses the whole band through a figure and
// turns under it: at 200 dpi the pen is as wide as the figure's bars, and
// what its path left of a grey '4' (and of a 1-bit '5') was no character,
// a reject that made the line doubt its other figures.  Read with the
// stroke's pixels hidden, the figure names its class and the lines read
// whole; so does a grey 300 dpi line at 9.3 cpi crossed the same way.
TEST(PrintedCheques, AGlyphASteepStrokeCrossesIsReadWithTheStrokeHidden) {
    ExpectReadWhole("('F', 200, 8, 10.8, 1, 502085)", "<395954440664220273>83209380421+99<");
    ExpectReadWhole("('F', 200, 1, 10.8, 0, 502076)", "<710242954240556427>53850575661+32<");
    ExpectReadWhole("('F', 300, 8, 9.3, 1, 1547061)", "5670562183<167490130545>7332676710+03<");
}

// Study draws of 1-bit lines whose one reject was a glyph a pen's stroke
// ends on: the point of a signature's 'V' on the top of an OCR-A 'D' at 9.3
// cpi and on an OCR-B '8' at 300 dpi, and a stamp's stroke running into the
// top of an OCR-B '8' at 10.8 cpi.  With the stroke's ink the glyph was
// taller than any class and no box of it was read; its cell between its
// neighbours, two pitches apart, read within the line's band, names it.
TEST(PrintedCheques, AGlyphAStrokeEndsOnIsReadInItsCell) {
    ExpectReadWhole("('A', 300, 1, 9.3, 0, 1540476)", "<927656631954>L93DDS+4279");
    ExpectReadWhole("('F', 300, 1, 10.0, 0, 1546905)", "5290189303<575734856843>8668629608+04<");
    ExpectReadWhole("('B', 300, 1, 10.8, 0, 901048)", "0432667633460703>38588661+889<");
}

// Study draws whose one reject was a figure a signature's stroke crosses in
// the band, between neighbours two pitches apart: a 1-bit OCR-B '5' at 200
// dpi under the turn of a stroke, and grey OCR-B figures at 200 dpi, a '0'
// a steep stroke runs down through and a '4' one crosses at a slant.  In
// the search the stroke joined them to their neighbours; in the cell alone,
// the stroke taken out where it leaves the band, each names its class.
TEST(PrintedCheques, AGlyphAStrokeCrossesIsReadInItsCellWithoutTheStroke) {
    ExpectReadWhole("('B', 200, 1, 10.0, 0, 1555675)", "99<108294919<4992653472+4132889>");
    ExpectReadWhole("('F', 200, 24, 10.0, 1, 1446846)", "8970736513<957475031219>8494872458+75<");
    ExpectReadWhole("('F', 200, 4, 10.0, 1, 1561795)", "<168918370397910431>52422941428+74<");
}

// Study draws of numeric OCR-B lines whose damage left only hidden rejects:
// bank print beside a grey 300 dpi line, a signature over the middle field
// of a grey one, a stamp over the last field of a grey 200 dpi one.  A sharp
// figure six pitches and more from that damage, short of the eased region's
// 25 degrees, was the line's '!' (and its doubt took others).  Passing its
// own angle by far (kHiddenFarFromDamage), it is read.
TEST(PrintedCheques, AFigureFarFromARegionsHiddenDamageIsRead) {
    ExpectReadWhole("('B', 300, 8, 10.8, 1, 1556047)", "09<839451563<6199579651+6485383>");
    ExpectReadWhole("('F', 300, 24, 10.0, 0, 1305007)", "4833449644<940932765818>8587809336+51<");
    ExpectReadWhole("('B', 200, 8, 10.0, 1, 1540772)", "<218121-7600128>653089447363+");
}

// Mild study lines whose damage left only hidden rejects: one figure a few
// degrees over its own angle, short of the eased region's 25 and of the 10
// degrees over it kHiddenFarFromDamage asks, was the line's only '!'.  Its
// neighbours both read sure and the damage far off, it is read
// (kSureNeighbours).
TEST(PrintedCheques, AFigureItsSureNeighboursVouchForIsRead) {
    ExpectReadWhole("('A', 300, 8, 10.0, 0, 900387)", "<066282560641>6P6XKZ+4501");
    ExpectReadWhole("('B', 300, 8, 10.0, 0, 1350918)", "1716566027043960>20430688+844<");
}

// Study lines whose damage left only hidden rejects near one figure read
// right a few degrees over its own angle: a grey OCR-B '5' under bank
// print, an OCR-B '4' beside a signature's stroke, an OCR-A '5' beside a
// stamp.  The region's doubt took it, the line's only '!', while every
// other character passed the angle that '!' asked of the line; it is read
// (kSoleDoubt).
TEST(PrintedCheques, TheOneFigureALinesDoubtTookIsRead) {
    ExpectReadWhole("('F', 300, 24, 10.0, 1, 1331984)", "<290063958032236805>69543582181+29<");
    ExpectReadWhole("('B', 300, 4, 10.0, 0, 1350861)", "33<493472795<9655143791+4185992>");
    ExpectReadWhole("('A', 300, 8, 10.0, 1, 1300376)", "<503272575<4066959720+631609>");
}

// Grey numeric OCR-B study lines of medium damage whose damage left only
// hidden rejects: a stamp over a field, bank print and a stroke beside the
// line.  The doubts took figures read right in clean cells, and their '!'
// had the line's doubt take more.  A figure alone in its cell, level with
// the line, is held (kCleanCell), and the lines read whole.
TEST(PrintedCheques, AFigureAloneInItsCellIsHeldThroughTheDoubts) {
    ExpectReadWhole("('F', 200, 8, 10.0, 1, 1331816)", "4196038966<539573728967>0618617756+30<");
    ExpectReadWhole("('B', 200, 8, 10.0, 1, 1395769)", "31<225819768<8499011833+4252300>");
    ExpectReadWhole("('F', 100, 8, 10.0, 1, 1446684)", "<690146700679950645>12556336181+77<");
}

// Grey numeric OCR-B study lines whose one reject was a glyph the walk
// cut short: a 300 dpi '1' whose top wore nearly to paper, a 200 dpi '2' a
// stamp's frame comes down to, and a 300 dpi field's '+' with a pale
// upright.  Each cell showed a '!' that took its neighbours with it; the
// cell's own box, spanning the band (the '+' mid-way across it), a pitch
// from a character, reads the glyph sure at the line's thresholds and one
// level paler (kWornCell).
TEST(PrintedCheques, AGlyphWornInAPatchIsReadFromItsOwnCell) {
    ExpectReadWhole("('B', 300, 8, 10.0, 1, 1300916)", "27<931291954<2065393769+1499261>");
    ExpectReadWhole("('F', 200, 24, 10.0, 0, 1301836)", "1874368269<408730428032>1239810376+03<");
    ExpectReadWhole("('F', 300, 24, 10.0, 1, 1552005)", "8417370641<487371808317>3962950038+69<");
}

// Study lines whose only '!' stood between two figures read two pitches
// apart: a pen stroke's end or turn lay on the figure there, and its few
// pixels in the band left the cell's read short of a damaged line's angle.
// On a line with no other doubt, a figure read there from kSoleCell's angle
// on is taken.
TEST(PrintedCheques, AFigureAStrokeEndsOnIsReadInItsCell) {
    ExpectReadWhole("('F', 300, 1, 10.0, 0, 1441893)", "<852337522293152823>24242725523+26<");
    ExpectReadWhole("('B', 300, 4, 10.0, 1, 1330865)", "0284574641463262>71778286+030<");
}

// Grey study lines whose field '+' wore thin at the ends of its bar: its
// box kept 0.6 to 0.67 of the width of the figures beside it, and the
// rule for marks narrower than a figure (a bar of a '4' or '7' cut alone
// keeps at most 0.55) took it for a piece.
TEST(PrintedCheques, AFieldMarkWornAtItsEndsIsRead) {
    ExpectReadWhole("('B', 300, 8, 10.8, 1, 1304055)", "98<158307194<9098325820+5441973>");
    ExpectReadWhole("('A', 300, 24, 10.0, 1, 900406)", "<292878079386>5KBU9E+1874");
}

// Grey numeric OCR-B study lines whose one reject was a figure worn pale
// over part of its height: the line's thresholds kept the rest, and the
// box of that part fell short of the band, so the cell's own read
// (kWornCell) passed it by, and its '!' had the line's doubt take more.
// One level paler or a few the figure's ink spans the band and reads sure
// (kFadedCell).
TEST(PrintedCheques, AFigureWornPaleOverPartOfItsHeightIsRead) {
    ExpectReadWhole("('B', 300, 8, 10.8, 1, 1546039)", "7984096972170223>65964493+217<");
    ExpectReadWhole("('B', 200, 8, 10.0, 1, 1545772)", "<996381-8175470>889968863677+");
    ExpectReadWhole("('F', 200, 8, 10.0, 1, 1491810)", "<805918604677589326>83920002389+65<");
}

// Grey 300 dpi OCR-B study lines with a glyph worn pale at one end or in
// a patch between two figures read right: at the line's thresholds the
// cell's ink read short of the angle the line asked, and its '!' had the
// doubt take more.  A level or a few paler the cell reads sure
// (kFadedCell).
TEST(PrintedCheques, ASqueezedCellWornPaleIsReadAtAPalerLevel) {
    ExpectReadWhole("('B', 300, 4, 10.0, 1, 1300853)", "<446951-7084274>352838974309+");
    ExpectReadWhole("('B', 300, 8, 10.8, 1, 1304039)", "<558971-8254025>370148913306+");
    ExpectReadWhole("('F', 300, 8, 9.3, 1, 1497051)", "<869555708667392244>03553191017+85<");
}

// Grey 100 dpi OCR-A study lines whose one reject was a '0' between
// figures: the passes at the line's thresholds read it '0' or a letter,
// short of its angle, but the last box they classified read letters alone
// ('E' over 'C'), and the '0' went unnoted.  The classes of the first such
// box are kept, and the lone '0' is read (kLoneZero).
TEST(PrintedCheques, ALoneZeroReadFirstAtTheLinesThresholdIsRead) {
    ExpectReadWhole("('A', 100, 4, 10.0, 0, 1445054)", "<201648606129>O14GIV+1431");
    ExpectReadWhole("('A', 100, 8, 10.0, 0, 1440105)", "<376642229<0340427450+760775>");
}

// The grading itself, on lines written out by hand.
TEST(PrintedCheques, GradingCountsSubstitutionsAndSilentLosses) {
    struct Case {
        const char *truth, *read;
        long substituted, lost, extra;
    } cases[] = {
        {"<123<", "<123<", 0, 0, 0},
        {"<123<", "<1!3<", 0, 0, 0},   // a reject for the '2'
        {"<123<", "<1!<", 0, 0, 0},    // one reject for two
        {"<123<", "<13<", 0, 1, 0},    // the '2' gone with nothing shown
        {"<123<", "<183<", 1, 0, 0},
        {"<123<", "<1223<", 0, 0, 1},
        {"<123<", "", 0, 5, 0},
        {"<123<", "-<123<", 0, 0, 1},  // a stroke read as a dash
        {"<123<", "<1!-<", 1, 0, 0},   // the '!' for the '2', the dash for the '3'
        {"<123<", "<!7<", 1, 0, 0},
    };
    for (const Case &c : cases) {
        const auto e = printsuite::Grade(c.truth, c.read);
        EXPECT_EQ(e.substituted, c.substituted) << c.read;
        EXPECT_EQ(e.lost, c.lost) << c.read;
        EXPECT_EQ(e.extra, c.extra) << c.read;
    }
}

}  // namespace
