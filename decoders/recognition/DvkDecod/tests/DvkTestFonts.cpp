/*
 * Builds the fonts and folders that the tests load from disk. Everything lies below one root
 * folder named after the process, which FreshFolder creates on demand and a global test
 * environment removes after the last test. TinyFont makes a record in memory; a caller turns it
 * into bytes and stores it with WriteFile, whose folder must exist by then.
 */
#include "DvkTestFonts.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dvktest {
namespace {

// The process id keeps test programs running side by side out of each other's folders.
std::filesystem::path TestRoot() {
    const char *tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp ? tmp : "/tmp") / ("dvkdecod-test-" + std::to_string(getpid()));
}

// Removes the program's folders at the end, read-only ones included.
class CleanUp : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        // Entries in a folder without write permission cannot be removed, so modes are restored
        // first. Links are skipped because chmod would follow them out of the tree.
        for (auto &e : std::filesystem::recursive_directory_iterator(TestRoot(), ec))
            if (e.is_directory(ec) && !e.is_symlink(ec)) chmod(e.path().c_str(), 0755);
        std::filesystem::remove_all(TestRoot(), ec);
    }
};
// Registered during static initialisation, before the tests run; GoogleTest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment *const kCleanUp = ::testing::AddGlobalTestEnvironment(new CleanUp);

}  // namespace

dvk::FontRecord TinyFont(char id, int year, int month, int day, const std::string &name) {
    dvk::FontRecord f;
    f.year = year;
    f.month = month;
    f.day = day;
    f.name = name;
    f.id = id;
    f.params = {1, 2, 20, 4, 25, 2, 1, 1, 1, 3};
    dvk::SizeClass c;
    c.characters = "01";
    c.minWidth = 5;
    c.minHeight = 6;
    c.maxWidth = 20;
    c.maxHeight = 24;
    c.across.push_back({3, 9, 1});
    f.sizeClasses.push_back(c);
    f.classifier.frameBits = 8;
    f.classifier.frameRows = 2;
    f.classifier.tupleBits = 2;
    f.classifier.featureCount = 4;
    f.classifier.tupleValues = 4;
    f.classifier.tuplesPerRow = 2;
    // 16 entries, as many as 4 features times 4 values.
    dvk::ClassTemplates one{'1', {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
    EXPECT_TRUE(dvk::BuildClassifierTable(f.classifier, {one}));
    f.confidence['1'] = 10;
    f.filterName = "dilate3x3SQ";
    f.filterArg.assign(1, 'x');
    return f;
}

std::filesystem::path FreshFolder(const std::string &name) {
    std::filesystem::path p = TestRoot() / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    // Set explicitly because the umask may have narrowed the mode at creation.
    chmod(p.c_str(), 0755);
    chmod(p.parent_path().c_str(), 0755);
    return p;
}

void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    chmod(path.c_str(), 0644);
}

}  // namespace dvktest
