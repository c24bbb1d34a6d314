// The seeded small part of the independent symbol suite read through the
// readers' C exports: at least the counts measured when the suite came in,
// per part, kind and resolution, and never a text the page does not carry.
#include "SuiteReaders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <tuple>

namespace {

std::string binDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

struct Floor {
    const char *part, *kind;
    int dpi, symbols, read;  // symbols on the pages; the fewest that must read
};

// Measured on the suite as generated (make_suite.py --set small); raise a
// floor when a change reads more, never lower one to let a change in.
constexpr Floor kFloors[] = {
    {"tuned", "qr", 200, 6, 4},
    {"tuned", "qr", 300, 8, 6},
    {"tuned", "dm", 200, 7, 7},
    {"tuned", "dm", 300, 7, 7},
    {"tuned", "i25", 200, 2, 2},
    {"tuned", "i25", 300, 2, 2},
    {"tuned", "c39", 200, 2, 2},
    {"tuned", "c39", 300, 3, 3},
    {"tuned", "c128", 200, 1, 1},
    {"tuned", "c128", 300, 1, 1},
    {"tuned", "ean13", 200, 1, 1},
    {"tuned", "ean13", 300, 3, 3},
    {"tuned", "gs1", 200, 2, 2},
    {"heldout", "qr", 200, 6, 6},
    {"heldout", "qr", 300, 10, 5},
    {"heldout", "dm", 200, 7, 3},
    {"heldout", "dm", 300, 6, 6},
    {"heldout", "i25", 200, 2, 2},
    {"heldout", "i25", 300, 2, 2},
    {"heldout", "c39", 200, 2, 1},
    {"heldout", "c39", 300, 2, 2},
    {"heldout", "c128", 200, 2, 2},
    {"heldout", "c128", 300, 1, 1},
    {"heldout", "ean13", 200, 2, 2},
    {"heldout", "ean13", 300, 3, 3},
    {"heldout", "gs1", 200, 2, 2},
    {"heldout", "gs1", 300, 2, 1},
    // Clean symbols of 0.35 mm modules turned about 30 and 60 degrees and of
    // 0.3 mm about 15-21 degrees: all of them.
    {"tuned", "qr-sweep", 200, 7, 7},
    {"tuned", "qr-sweep", 300, 7, 7},
    {"tuned", "dm-sweep", 200, 7, 7},
    {"tuned", "dm-sweep", 300, 7, 7},
    {"heldout", "qr-sweep", 200, 7, 7},
    {"heldout", "qr-sweep", 300, 7, 7},
    {"heldout", "dm-sweep", 200, 7, 7},
    {"heldout", "dm-sweep", 300, 7, 7},
};

}  // namespace

TEST(SymbolSuite, SmallPartReadsAtLeastItsFloorsWithoutMisreads)
{
    const std::vector<suite::Page> pages = suite::listPages(QX_SYMBOL_SUITE);
    ASSERT_FALSE(pages.empty()) << "no pages under " << QX_SYMBOL_SUITE;
    suite::OurReaders readers(binDir());
    ASSERT_TRUE(readers.ready());
    using Key = std::tuple<std::string, std::string, int>;
    std::map<Key, std::pair<int, int>> tally;  // symbols, read
    for (suite::Page p : pages) {
        ASSERT_TRUE(suite::readPgm(p.path, p)) << p.path;
        const auto got = readers.read(p, suite::dib8(p));
        const suite::Outcome o = suite::grade(p, got);
        EXPECT_EQ(o.misread, 0) << p.path << ": " << (got.empty() ? "" : got.front());
        if (std::getenv("QX_SUITE_VERBOSE"))
            printf("%s: %d of %zu%s%s\n", p.path.c_str(), o.read, p.texts.size(), got.empty() ? "" : ", first ",
                   got.empty() ? "" : got.front().c_str());
        auto &t = tally[Key{p.part, p.kind, p.dpi}];
        t.first += int(p.texts.size());
        t.second += o.read;
    }
    for (const auto &[key, t] : tally)
        printf("%-8s %-6s %d dpi: %d of %d\n", std::get<0>(key).c_str(), std::get<1>(key).c_str(), std::get<2>(key),
               t.second, t.first);
    for (const Floor &f : kFloors) {
        const auto it = tally.find(Key{f.part, f.kind, f.dpi});
        ASSERT_NE(it, tally.end()) << f.part << " " << f.kind << " " << f.dpi;
        EXPECT_EQ(it->second.first, f.symbols) << f.part << " " << f.kind << " " << f.dpi << ": the suite changed";
        EXPECT_GE(it->second.second, f.read) << f.part << " " << f.kind << " " << f.dpi;
    }
}
