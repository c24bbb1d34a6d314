// The driver libraries carried inside the kit: written into the private
// folder, checked, loaded, bound whole, unloaded; with small test
// libraries carried the same way and with the kit's own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "QxApi.h"
#include "QxApiTestSupport.h"
#include "services/QxDriverTable.h"
#include "services/QxFwUpdate.h"
#include "services/QxLegacyDrivers.h"
#include "services/QxSha256.h"
#include "services/QxStartup.h"
#include "QxWin.h"

// Drives the kit's carrying of driver libraries end to end: a test registers a table of embedded
// images, a connect or a direct bind makes the kit write, load and bind them, and the test then
// looks at what is left on disk and in memory. The evidence comes from the private folder below
// the test's own TmpFolder, the process's memory map, the entry pointers and the library held in
// each slot. The registered table and the bound libraries are shared by the whole process, so the
// fixture unloads and registers the kit's own table again after each test. A separate test at the
// end checks the digest code and the digests carried with the images.
extern const QxEmbeddedResource kQxLegacyResources[];
extern const size_t kQxLegacyResourcesCount;
extern const QxEmbeddedResource kQxLegacyTestResources[];
extern const size_t kQxLegacyTestResourcesCount;

namespace {

// The test images by their number in the test table.
enum TestImage {
    // Numbering starts at 1 because Use() subtracts one to get the row, so the order here must
    // follow the rows of the test table.
    kPresent120 = 1,
    kPresent220,
    kLacking220,
    kFlipped220,
    kPresent600,
    kFlippedScsi,
    kReal220,
    kScsi,
};

// The framework builds a new fixture object for each test, so the temporary folder and the table
// start empty every time.
class LegacyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QxSetTmpFolder(tmp_.path().c_str())); }
    void TearDown() override {
        // Unloading comes first, while tmp_ still exists: the members are destroyed after TearDown
        // has returned.
        QxLegacyUnloadAll();
        // Use() registered the storage of table_, which dies with the fixture, so the registration
        // is moved off it before that.
        QxSetEmbeddedResources(kQxLegacyResources, kQxLegacyResourcesCount);
    }

    // Resource id -> test image.
    void Use(const std::map<int32_t, int> &images) {
        // Builds a table from copies of test rows under new ids. For {103, kPresent220} the image
        // number is 2, so row 1 is copied and given id 103. An empty map registers a table of no
        // rows.
        table_.clear();
        for (const auto &[id, image] : images) {
            QxEmbeddedResource r = kQxLegacyTestResources[image - 1];
            r.id = id;
            table_.push_back(r);
        }
        // Registered after the last push_back, since a growing vector may move its rows and leave
        // an earlier pointer dangling.
        QxSetEmbeddedResources(table_.data(), table_.size());
    }

    // The private folders in TmpFolder.
    std::vector<std::string> Folders() const {
        std::vector<std::string> found;
        if (DIR *d = opendir(tmp_.path().c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name).rfind("QxApi-", 0) == 0)
                    found.push_back(tmp_ / e->d_name);
            closedir(d);
        }
        return found;
    }

    // An empty answer means either no private folder or more than one; use Folders() to tell these
    // apart.
    std::string Folder() const {
        std::vector<std::string> f = Folders();
        return f.size() == 1 ? f[0] : std::string();
    }

    // The kernel lists the path of each mapped file in /proc/self/maps, so a substring search
    // shows whether a library is loaded. Given a folder, it matches a library mapped from inside
    // it. The empty path is ruled out first because find() would match it at once.
    static bool Mapped(const std::string &path) {
        return !path.empty() && ReadFile("/proc/self/maps").find(path) != std::string::npos;
    }

    static int32_t Connect(SHORT unit, SHORT *h) { return QXConnect(nullptr, nullptr, unit, h); }

    TempFolder tmp_;
    std::vector<QxEmbeddedResource> table_;
};

TEST_F(LegacyTest, AFirstConnectMakesThePrivateFolderAndBindsEveryEntry) {
    Use({{103, kPresent220}});
    // 77 is neither a handle nor an error value expected here, so the checks on h prove that the
    // connect wrote it.
    SHORT h = 77;
    ASSERT_EQ(Connect(221, &h), 0);
    EXPECT_EQ(h, 7);
    const std::string folder = Folder();
    ASSERT_FALSE(folder.empty());
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may do everything,
    // group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string file = folder + "/libQx220_usb.so";
    EXPECT_TRUE(FileExists(file));
    size_t count = 0;
    const char *const *names = QxLegacyEntryNames(221, &count);
    ASSERT_EQ(count, 32u);
    for (size_t i = 0; i < count; ++i)
        EXPECT_NE(QxLegacyEntry(221, names[i]), nullptr) << names[i];
    // Looks up the module that holds the code of a bound entry, which shows that the slot and the
    // entry table speak of the same loaded library.
    EXPECT_EQ(QxSlotLibrary(7), QxModuleOfAddress(reinterpret_cast<const void *>(QxLegacyEntry(221, "QX220_Open"))));
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);

    // Bound for good: the next connect writes and loads nothing.
    HMODULE module = QxSlotLibrary(7);
    // Linux keeps a mapped file's contents alive after its name is removed, so the bound library
    // goes on working. If the second connect wrote the library again, the name would come back.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(Connect(221, &h), 0);
    EXPECT_FALSE(FileExists(file));
    EXPECT_EQ(QxSlotLibrary(7), module);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(LegacyTest, EntryCountsOfTheThreeLibraries) {
    // Model 31 has no entry names. Starting count at 99 shows that the zero is really written and
    // not left over.
    for (auto [model, expected] : {std::pair<int16_t, size_t>{121, 43}, {221, 32}, {600, 33}, {31, 0}}) {
        size_t count = 99;
        QxLegacyEntryNames(model, &count);
        EXPECT_EQ(count, expected) << model;
    }
}

TEST_F(LegacyTest, ALibraryLackingAnEntryIsNotBoundAndIsTriedAgain) {
    Use({{103, kLacking220}});
    SHORT h = 77;
    EXPECT_EQ(Connect(221, &h), -17);
    EXPECT_EQ(h, -1000);
    EXPECT_EQ(QxLegacyEntry(221, "QX220_Open"), nullptr) << "bound whole or not at all";
    EXPECT_FALSE(FileExists(Folder() + "/libQx220_usb.so"));
    EXPECT_FALSE(Mapped(Folder())) << "unloaded again";

    // Same id, now with an image that has all the entries. Success here shows that the failed
    // attempt left no state that blocks a later one.
    Use({{103, kPresent220}});
    EXPECT_EQ(Connect(221, &h), 0) << "the next connect starts from the beginning";
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(LegacyTest, DamagedOrMissingImagesAreNeverLoaded) {
    struct Case {
        const char *what;
        std::map<int32_t, int> table;
    };
    // Both cases must look the same to the caller: reply -17, handle -1000, no entry bound and no
    // library file left.
    for (const Case &c : {Case{"a flipped byte", {{103, kFlipped220}}}, Case{"not in the build", {}}}) {
        SCOPED_TRACE(c.what);
        Use(c.table);
        SHORT h = 77;
        EXPECT_EQ(Connect(221, &h), -17);
        EXPECT_EQ(h, -1000);
        EXPECT_EQ(QxLegacyEntry(221, "QX220_Open"), nullptr);
        EXPECT_FALSE(FileExists(Folder() + "/libQx220_usb.so"));
    }
}

TEST_F(LegacyTest, AFilePlantedInTmpFolderIsNeverLoaded) {
    // The kit's own QX220 library finds no unit (-3); the test one does.
    const QxEmbeddedResource &real = kQxLegacyTestResources[kReal220 - 1];
    // The planted file lies directly in TmpFolder under the name the kit uses, one level above the
    // private folder. It is a loadable library, so only the reply and the module path can tell
    // that it was not picked up.
    std::FILE *f = std::fopen((tmp_ / "libQx220_usb.so").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(real.data, 1, real.size, f);
    std::fclose(f);
    Use({{103, kPresent220}});
    SHORT h = 77;
    EXPECT_EQ(Connect(221, &h), 0);
    char path[512] = {};
    ASSERT_GT(GetModuleFileNameA(QxSlotLibrary(7), path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), Folder() + "/libQx220_usb.so");
    EXPECT_FALSE(Mapped(tmp_ / "libQx220_usb.so"));
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    // Unloads now instead of waiting for TearDown, so that the cleanup has already run when the
    // planted file is looked for.
    QxLegacyUnloadAll();
    EXPECT_TRUE(FileExists(tmp_ / "libQx220_usb.so")) << "a file the kit did not write stays";
}

TEST_F(LegacyTest, TheQx600WritesItsScsiLayerFirstAndKeepsItselfBoundWhenOnlyThatFails) {
    SHORT h = 77;
    Use({{201, kScsi}});
    EXPECT_EQ(Connect(600, &h), -17) << "no QX600 library in this table";
    EXPECT_TRUE(FileExists(Folder() + "/libScsiqx.so")) << "the SCSI layer is written before the library";
    // Drops the state of the first half, so that the next connect has to write both files again.
    QxLegacyUnloadAll();

    Use({{201, kFlippedScsi}, {105, kPresent600}});
    EXPECT_EQ(Connect(600, &h), -17);
    EXPECT_EQ(h, -1000);
    EXPECT_NE(QxLegacyEntry(600, "QX6xx_Open"), nullptr) << "the QX600 library stays bound";
    EXPECT_FALSE(FileExists(Folder() + "/libScsiqx.so"));
    const std::string qx600 = Folder() + "/libQx600_scsi.so";
    struct stat before {};
    // The file's inode is noted so that the next connect can be shown to have left this file in
    // place: a file removed and made anew would normally get another number.
    ASSERT_EQ(stat(qx600.c_str(), &before), 0);

    Use({{201, kScsi}, {105, kPresent600}});
    EXPECT_EQ(Connect(600, &h), 0) << "only the SCSI layer is written again";
    EXPECT_EQ(h, 8);
    EXPECT_TRUE(FileExists(Folder() + "/libScsiqx.so"));
    struct stat after {};
    ASSERT_EQ(stat(qx600.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
}

TEST_F(LegacyTest, TheKitsOwnLibrariesFindNoUnitAndLeaveNothingBehind) {
    // The kit's table, as registered at load.
    QxSetEmbeddedResources(kQxLegacyResources, kQxLegacyResourcesCount);
    for (SHORT unit : {121, 221, 600}) {
        SCOPED_TRACE(unit);
        SHORT h = 77;
        EXPECT_EQ(Connect(unit, &h), -3);
        EXPECT_EQ(h, -1000);
        // Slots 4, 7 and 8 belong to units 121, 221 and 600. The connects above failed, so there
        // is nothing to disconnect and each call answers -1000.
        EXPECT_EQ(QXDisconnect(unit == 121 ? 4 : unit == 221 ? 7 : 8, nullptr), -1000);
    }
    const std::string folder = Folder();
    for (const char *file : {"libQx120_rs.so", "libQx220_usb.so", "libQx600_scsi.so", "libScsiqx.so"})
        EXPECT_TRUE(FileExists(folder + "/" + file)) << file;
    EXPECT_TRUE(Mapped(folder + "/libScsiqx.so")) << "loaded beside the QX600 library, as it needs it";

    // What an export for a unit that is absent gets from the QX120's entries.
    using Rs232 = int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    // The entry is called straight through its pointer, past the kit's exports, so the value seen
    // is the library's own answer with no unit open.
    auto rs232 = reinterpret_cast<Rs232>(QxLegacyEntry(121, "QX120_RS232Configuration"));
    ASSERT_NE(rs232, nullptr);
    EXPECT_EQ(rs232(9600, 8, 0, 1, 0, 0), -30);
    using View = int32_t (*)(int32_t, int32_t);
    EXPECT_EQ(reinterpret_cast<View>(QxLegacyEntry(221, "QX220_ViewOCRRectangle"))(1, 10), 0);

    // Called here, not left to TearDown, so that the result can be checked; the folder's path was
    // saved above because Folder() is empty from now on.
    QxLegacyUnloadAll();
    EXPECT_TRUE(Folders().empty()) << "files and folder removed";
    EXPECT_FALSE(Mapped(folder)) << "every library unloaded";
    EXPECT_EQ(QxSlotLibrary(4), nullptr);
    EXPECT_EQ(QxLegacyEntry(121, "QX120_Open"), nullptr);
    SHORT h = 77;
    EXPECT_EQ(Connect(121, &h), -3) << "bound again after an unload";
}

TEST_F(LegacyTest, ThreadsBindingAtOnceWriteAndLoadTheLibraryOnce) {
    Use({{103, kPresent220}, {107, kPresent120}});
    // The threads spin on this flag until all four have been created, which makes their first
    // binds overlap. Threads 0 and 2 bind 221, threads 1 and 3 bind 121, so both the same library
    // and different ones are contended.
    std::atomic<bool> go{false};
    int32_t replies[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            replies[i] = QxBindLegacyDriver(i % 2 == 0 ? 221 : 121);
        });
    go.store(true);
    // Each thread writes its own element of replies, and the join makes these writes visible here,
    // so no lock is needed.
    for (std::thread &t : threads)
        t.join();
    for (int32_t reply : replies)
        EXPECT_EQ(reply, 1);
    ASSERT_EQ(Folders().size(), 1u) << "one private folder";
    EXPECT_NE(QxSlotLibrary(7), nullptr);
    EXPECT_NE(QxSlotLibrary(4), nullptr);
    EXPECT_NE(QxLegacyEntry(121, "QX120_ViewOCRRectangle"), nullptr);
}

TEST_F(LegacyTest, AHostThatExitsLeavesNothingBehind) {
    // The unload at the process's end runs after its static objects are
    // gone: what it walks must still be there.
    const std::string list = tmp_ / "list.txt";
    WriteFile(list, "//-------init-------\n// Fw to Replace : 1.0\n// Fw Name : A\n//-------Fw-------\nS0\n"
                    "//-------end-------\n");
    chmod(list.c_str(), 0644);
    Use({{103, kPresent220}, {107, kPresent120}});
    // The child gets a copy of the process and ends on its own, so its exit handling can be
    // observed from the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Puts one entry into the firmware list, so that the child exits with filled static data
        // besides the bound libraries.
        FwListParse(list.c_str());
        bool bound = QxBindLegacyDriver(221) == 1 && QxBindLegacyDriver(121) == 1 && QxFwList().size() == 1;
        // std::exit runs the exit handlers and static destructors, which _exit would skip. Code 3
        // reports a failed bind, as a test assertion in the child would not reach the parent.
        std::exit(bound ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False when a signal ended the child, so a crash during the unload is told apart from a
    // failed bind.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Folders().empty()) << Folder();
}

TEST(LegacySha256, KnownDigestsAndTheCarriedImages) {
    EXPECT_EQ(QxSha256::Hex(QxSha256::Of("", 0)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(QxSha256::Hex(QxSha256::Of("abc", 3)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes long: with the padding byte and the 8 length bytes this makes 65, one more than a
    // 64-byte block, so the padding spills into a second block.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(QxSha256::Hex(QxSha256::Of(two.data(), two.size())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // One million bytes are exactly 15625 blocks of 64, so the padding forms a block by itself.
    const std::string million(1000000, 'a');
    EXPECT_EQ(QxSha256::Hex(QxSha256::Of(million.data(), million.size())),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    // The digests carried in the kit, against sha256sum of the images.
    ASSERT_EQ(kQxLegacyResourcesCount, 5u);
    for (size_t i = 0; i < kQxLegacyResourcesCount; ++i) {
        const QxEmbeddedResource &r = kQxLegacyResources[i];
        TempFolder dir;
        std::string file = dir / "image";
        std::FILE *f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(r.data, 1, r.size, f);
        std::fclose(f);
        std::FILE *p = popen(("sha256sum " + file).c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[128] = {};
        ASSERT_NE(std::fgets(out, sizeof out, p), nullptr);
        pclose(p);
        // sha256sum prints 64 hex digits followed by the file name, so the first 64 characters are
        // the digest. The carried one must be written in lower case to match.
        EXPECT_EQ(std::string(out).substr(0, 64), r.sha256) << r.id;
    }
    EXPECT_EQ(kQxLegacyResources[0].id, 107);
    EXPECT_STREQ(kQxLegacyResources[0].fileName, "libQx120_rs.so");
}

} // namespace
