// A run's file replaces the file of its name through a new file and a
// rename: what was there (a file, a link) is replaced as a name, a link's
// target is never opened, a failed write leaves the old file and no
// temporary file behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetFiles.h"

namespace {

class Folder {
public:
    Folder() {
        char t[] = "/tmp/qx_netfilesXXXXXX";
        path_ = mkdtemp(t) != nullptr ? t : "";
    }
    ~Folder() {
        if (!path_.empty())
            (void)!system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string operator/(const std::string &n) const { return path_ + "/" + n; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
};

std::string Read(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Put(const std::string &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

bool IsLink(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsTemporary(const std::string &n) { return !n.empty() && n[0] == '.'; }

// Swaps every temporary entry of the folder for a link to the target
// outside it; answers how many it swapped.
int SwapTemporaries(const Folder &dir, const std::string &target) {
    int swapped = 0;
    for (const std::string &n : dir.names())
        if (IsTemporary(n) && !IsLink(dir / n) && unlink((dir / n).c_str()) == 0 &&
            symlink(target.c_str(), (dir / n).c_str()) == 0)
            ++swapped;
    return swapped;
}

// The writer adds its text at the end of what the file holds.
int32_t Append(const char *temp, const std::string &text) {
    std::ofstream(temp, std::ios::binary | std::ios::app) << text;
    return 0;
}

enum class There { Nothing, File, Link };

struct Row {
    const char *name;
    There there;
    bool extend;
    int32_t writerReply;
    int32_t reply;
    const char *content;  // of the named file afterwards
};

const Row kRows[] = {
    {"new name", There::Nothing, false, 0, 0, "new"},
    {"an earlier run's file is replaced", There::File, false, 0, 0, "new"},
    {"a page is added to an earlier file", There::File, true, 0, 0, "oldnew"},
    {"a planted link is replaced, not followed", There::Link, false, 0, 0, "new"},
    {"a page is not added through a link", There::Link, true, 0, 0, "new"},
    {"a writer's failure keeps the old file", There::File, false, -19, -19, "old"},
    {"a writer's failure leaves no file", There::Nothing, false, -12, -12, nullptr},
};

TEST(NetFiles, ARunReplacesTheFilesItNames) {
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        Folder dir;
        const std::string name = dir / "run0001FF.TIF", victim = dir / "victim";
        Put(victim, "secret");
        if (r.there == There::File)
            Put(name, "old");
        if (r.there == There::Link)
            ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
        const int32_t rc = qxnet::ReplaceFile(name.c_str(), r.extend, -99, [&](int, const char *temp) {
            EXPECT_NE(std::string(temp), name);
            if (r.writerReply != 0)
                return r.writerReply;
            return Append(temp, "new");
        });
        EXPECT_EQ(rc, r.reply);
        EXPECT_EQ(Read(victim), "secret") << "a link's target is never written";
        EXPECT_FALSE(IsLink(name) && r.reply == 0);
        std::vector<std::string> expected = {"victim"};
        if (r.content != nullptr) {
            EXPECT_EQ(Read(name), r.content);
            if (r.there != There::Link || r.reply == 0)
                expected.insert(expected.begin(), "run0001FF.TIF");
        }
        if (r.there == There::Link && r.reply != 0)
            expected.insert(expected.begin(), "run0001FF.TIF");
        EXPECT_EQ(dir.names(), expected) << "no temporary file is left";
    }
}

TEST(NetFiles, AFolderThatIsNotThereAnswersTheFailure) {
    EXPECT_EQ(qxnet::ReplaceFile("/nonexistent-folder-qx/a.BMP", false, -18, [](int, const char *) { return 0; }), -18);
    EXPECT_EQ(qxnet::ReplaceFile("", false, -18, [](int, const char *) { return 0; }), -18);
    EXPECT_EQ(qxnet::ReplaceFile(nullptr, false, -18, [](int, const char *) { return 0; }), -18);
}

} // namespace

namespace {

// When the writer finds its temporary name swapped for a link to a file
// outside the folder, and how it writes.
enum class Swap { BeforeByName, BeforeByDescriptor, AfterWriting };

// A process watching the folder swaps the temporary name for a link to a
// file outside it, at the worst moments: the bytes still go into the run's
// own file only, and the save answers its failure (the name does not get
// the link, nor a file that is not the image).
TEST(NetFiles, ATemporaryNameSwappedForALinkGetsNoByteOutsideTheFolder) {
    for (Swap when : {Swap::BeforeByName, Swap::BeforeByDescriptor, Swap::AfterWriting}) {
        SCOPED_TRACE(static_cast<int>(when));
        Folder dir, outside;
        const std::string name = dir / "run0001FF.JPG", victim = outside / "victim";
        Put(victim, "secret");
        int swapped = 0;
        const int32_t rc = qxnet::ReplaceFile(name.c_str(), false, -12, [&](int fd, const char *path) {
            if (when != Swap::AfterWriting)
                swapped = SwapTemporaries(dir, victim);
            bool ok = true;
            if (when == Swap::BeforeByDescriptor)
                ok = qxnet::WriteAll(fd, "image", 5);
            else
                std::ofstream(path, std::ios::binary | std::ios::trunc) << "image";
            if (when == Swap::AfterWriting)
                swapped = SwapTemporaries(dir, victim);
            return ok ? 0 : -12;
        });
        EXPECT_EQ(swapped, 1);
        EXPECT_EQ(rc, -12);
        EXPECT_EQ(Read(victim), "secret");
        EXPECT_TRUE(dir.names().empty()) << "neither the link nor a temporary file is left";
    }
}

// The same swap from another thread, racing saves that write by name and
// by descriptor: no save ever writes outside the folder, and each one
// answers 0 with its image at the name or its failure.
TEST(NetFiles, ARacingSwapOfTemporaryNamesNeverWritesOutsideTheFolder) {
    constexpr int kSaves = 300;
    Folder dir, outside;
    const std::string name = dir / "run0001BB.TIF", victim = outside / "victim";
    Put(victim, "secret");
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread racer([&] {
        while (!done.load())
            swaps += SwapTemporaries(dir, victim);
    });
    int saved = 0, refused = 0;
    for (int i = 0; i < kSaves; ++i) {
        const std::string image = "image " + std::to_string(i);
        const int32_t rc = qxnet::ReplaceFile(name.c_str(), false, -19, [&](int fd, const char *path) {
            std::this_thread::yield();
            if (i % 2 == 0)
                return qxnet::WriteAll(fd, image.data(), image.size()) ? 0 : -19;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
            return 0;
        });
        ASSERT_TRUE(rc == 0 || rc == -19) << rc;
        if (rc == 0) {
            ++saved;
            EXPECT_FALSE(IsLink(name));
            EXPECT_EQ(Read(name), image);
        } else {
            ++refused;
        }
    }
    done = true;
    racer.join();
    EXPECT_EQ(Read(victim), "secret");
    EXPECT_EQ(saved + refused, kSaves);
    RecordProperty("swaps", swaps.load());
    RecordProperty("refused", refused);
}

} // namespace
