// Every builder refuses an output that names one of its inputs before it
// writes anything: the input must come through byte for byte.
#include <gtest/gtest.h>

#include <functional>

#include "FwBuild.h"
#include "FwRecords.h"
#include "FwTestSupport.h"

using namespace fwdwl;

namespace {

// Every record here is whole and has a right checksum, so damaged input can't be what makes a
// builder refuse. In the S2 record the count 18 hex is 24 bytes: 3 of address, 20 of data and 1 of
// checksum.
const std::vector<std::string> kMot = {"S00600004844521B", "S2180C00100102030405060708090A0B0C0D0E0F1011121314F9",
                                       "S804000000FB"};
const std::vector<std::string> kHex = {":10000000000102030405060708090A0B0C0D0E0F78", ":00000001FF"};
const char *kRefused = "Output File is an input file !!! File not created !!!!";

// One builder call whose output names an input. The builders answer in different ways, so each
// lambda brings the answer down to one bool, where true means that something was built.
struct Case {
    const char *name;
    const char *file;  // the input that is also named as the output
    const std::vector<std::string> *lines;
    // Runs the builder with `in` as input and output; answers whether it
    // reported a build.
    std::function<bool(const std::string &in, fwtest::Scratch &, fwtest::RecordingSink &)> build;
    // The box text has to start with this and also contain kRefused. For the multi-cpu and sector
    // cases the two are the same string; for the download file cases the refusal follows a first
    // line of its own.
    const char *message;
};

TEST(FwOutputIsInput, EveryBuilderRefusesBeforeWritingAndTheInputSurvives) {
    const Case cases[] = {
        {"create download file, cpu", "prog.mot", &kMot,
         [](const std::string &in, fwtest::Scratch &, fwtest::RecordingSink &sink) {
             return !BuildCpuFpgaDwl({in, "", "", in}, sink).empty();
         },
         "File .dwl non created !!!\n"},
        {"create download file, fpga", "fpga.mcs", &kHex,
         [](const std::string &in, fwtest::Scratch &, fwtest::RecordingSink &sink) {
             return !BuildCpuFpgaDwl({"", in, "", in}, sink).empty();
         },
         "File .dwl non created !!!\n"},
        // The expansion's output is its own name with "dwl" at the end.
        {"create download file, expansion named .dwl", "exp.dwl", &kMot,
         [](const std::string &in, fwtest::Scratch &, fwtest::RecordingSink &sink) {
             return !BuildCpuFpgaDwl({"", "", in, ""}, sink).empty();
         },
         "File .dwl non created !!!\n"},
        {"multi-cpu, primary", "multi.dwl", &kHex,
         [](const std::string &in, fwtest::Scratch &, fwtest::RecordingSink &sink) {
             MultiCpuInputs m;
             m.family = 10;
             m.primary = {true, in};
             m.output = in;
             return BuildMultiCpu(m, sink);
         },
         kRefused},
        {"multi-cpu, feeder", "feeder.hex", &kHex,
         [](const std::string &in, fwtest::Scratch &s, fwtest::RecordingSink &sink) {
             MultiCpuInputs m;
             m.family = 5;
             // The feeder case gets a good primary in a separate file, so that the feeder is the
             // only input that clashes with the output.
             m.primary = {true, s.writeLines("p.hex", kHex)};
             m.feeder = {true, in};
             m.output = in;
             return BuildMultiCpu(m, sink);
         },
         kRefused},
        {"fpga sector file", "sector.mcs", &kHex,
         [](const std::string &in, fwtest::Scratch &, fwtest::RecordingSink &sink) {
             FpgaSectorBuilder b;
             SectorAdd a;
             a.finalFile = in;
             a.mcsFile = in;
             a.sectorHex = "0";
             return b.add(a, sink);
         },
         kRefused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and sink for each case keep the boxes and files of one builder from
        // counting for the next.
        fwtest::Scratch s;
        fwtest::RecordingSink sink;
        const std::string in = s.writeLines(c.file, *c.lines);
        const std::string before = fwtest::Read(in);
        // Read gives empty text for a file that can't be opened, so without this a failed setup
        // would compare empty with empty and pass.
        ASSERT_FALSE(before.empty());
        EXPECT_FALSE(c.build(in, s, sink));
        EXPECT_EQ(fwtest::Read(in), before);
        bool said = false;
        for (const auto &box : sink.boxes)
            said = said || (box.text.find(c.message) == 0 && box.text.find(kRefused) != std::string::npos);
        EXPECT_TRUE(said);
        EXPECT_FALSE(sink.saw("File .dwl is created"));
    }
}

} // namespace
