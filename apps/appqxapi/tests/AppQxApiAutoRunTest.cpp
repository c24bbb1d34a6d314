// AppQxApi autorun against the simulated QX31: one automatic run of N
// cheques, each codeline printed as the simulator encoded it, both images
// of each written by the run as JPEG files that libjpeg reads.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string output;
};

// The command's exit status and what it printed, through a file beside
// its output folder.
Result RunInto(const std::string &dir, const std::string &command) {
    const std::string log = dir + "/autorun.log";
    // std::system returns only when the shell has ended, so the log is complete before it is
    // opened. Standard error joins standard output there, so refusals and replies land in one
    // text.
    const int status = std::system((command + " > " + log + " 2>&1").c_str());
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A command ended by a signal has no exit status of its own and answers -1, which no exit code
    // can equal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// std::remove only moves the kept characters forward; erase then cuts off the tail. Codelines
// compared this way may differ in spacing but not in characters or their order.
std::string NoBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Rows libjpeg decodes from the file (0 when it cannot).
unsigned JpegRows(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return 0;
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    unsigned rows = 0;
    if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
        jpeg_start_decompress(&c);
        // The output width and components are set by jpeg_start_decompress, so the buffer can only
        // be sized after it. One row is enough, as each call below asks for one.
        std::vector<JSAMPLE> row(c.output_width * c.output_components);
        JSAMPROW p[1] = {row.data()};
        while (c.output_scanline < c.output_height)
            rows += jpeg_read_scanlines(&c, p, 1);
        jpeg_finish_decompress(&c);
    }
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    return rows;
}

TEST(AppQxApiAutoRun, ThreeChequesInOneRunWithTheirCodelinesAndJpegFiles) {
    // mkdtemp writes the folder's final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/appqxapi-autorun-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const char *lock = std::getenv("QX_LOCK_DIR");
    // Assignments put before a shell command hold for that command alone; the closing blank keeps
    // them apart from the program's path.
    const std::string env = "QX_SIMULATOR=QX31 QX_SIMULATOR_DOCUMENTS=3 QX_SIMULATOR_MANIFEST=" + dir +
                            "/manifest.txt" + (lock != nullptr ? std::string(" QX_LOCK_DIR=") + lock : "") + " ";
    const Result r = RunInto(dir, env + APPQXAPI_PATH " autorun --model 31 --documents 3 --out " + dir + "/out");
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream manifest(dir + "/manifest.txt");
    std::string line;
    std::vector<std::string> printed;
    // Only the first blank splits the line, so blanks inside the codeline are kept.
    while (std::getline(manifest, line))
        printed.push_back(line.substr(line.find(' ') + 1));
    ASSERT_EQ(printed.size(), 3u) << r.output;
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The search starts from the last match, so the documents must appear in order. NrDoc
        // grows by two per document: 1, 3 and 5 for i = 0, 1 and 2.
        at = r.output.find("QXGetDocData -> 0  NrDoc " + std::to_string(1 + 2 * i) + "  codeline \"", at);
        ASSERT_NE(at, std::string::npos) << r.output;
        const size_t open = r.output.find('"', at) + 1;
        const std::string codeline = r.output.substr(open, r.output.find('"', open) - open);
        EXPECT_EQ(NoBlanks(codeline), NoBlanks(printed[i]));
        char number[8];
        // File names count from 0 in steps of one, unlike NrDoc: the second document has NrDoc 3
        // and the files Doc0001FF.JPG and Doc0001BB.JPG.
        std::snprintf(number, sizeof number, "%04d", i);
        for (const char *side : {"FF", "BB"}) {
            const std::string file = dir + "/out/Doc" + number + side + ".JPG";
            EXPECT_NE(r.output.find(file), std::string::npos) << file;
            EXPECT_GT(JpegRows(file), 100u) << file;
        }
    }
    EXPECT_NE(r.output.find("QXDisconnect(0) -> 0"), std::string::npos) << r.output;
    // An ASSERT that fails returns earlier, so the folder and its log then stay on disk.
    std::system(("rm -rf " + dir).c_str());
}

} // namespace
