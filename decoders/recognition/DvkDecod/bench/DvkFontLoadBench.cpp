// CPU time of loading the fonts, as a process that connects a unit pays it:
// each file through font_loader, then the library's load (dlopen), whose
// attach fills the font table from the folder "font" beside it.  Every
// measurement runs in a fresh child process (a warm heap would hide the
// cost of new memory) and counts that process's CPU time, user + system;
// the median and the best of the rounds are printed.  Then where the time
// goes: the files read through a window as the loader reads them, the same
// with their digest, and with the digest and the unscrambling; the rest of
// a load is the parse and the memory of its tables.
// Usage: DvkFontLoadBench [rounds [library]]; another library (with its
// folder "font" beside it) compares one build with another at the same
// moment.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "DvkDecod.h"
#include "DvkFont.h"
#include "DvkSha1.h"

namespace {

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The CPU milliseconds of `work` in a new process; negative when it failed.
double in_child(const std::function<bool()> &work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const double t0 = cpu_ms();
        const bool ok = work();
        double t = cpu_ms() - t0;
        if (!ok) t = -1;
        (void)!write(fds[1], &t, sizeof t);
        _exit(0);
    }
    close(fds[1]);
    double t = -1;
    if (pid < 0 || read(fds[0], &t, sizeof t) != sizeof t) t = -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return t;
}

struct Figure {
    double median = 0, best = 0;
};

Figure measure(int rounds, const std::function<bool()> &work) {
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        const double ms = in_child(work);
        if (ms < 0) return {-1, -1};
        t.push_back(ms);
    }
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.front()};
}

// Every font of the folder read through one window of the loader's size,
// each piece handed to `use`.
bool read_fonts(const std::string &folder, const std::vector<std::string> &names,
                const std::function<void(uint8_t *, size_t)> &use) {
    static std::vector<uint8_t> window(256u << 10);
    for (const std::string &name : names) {
        const int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        for (ssize_t got; (got = read(fd, window.data(), window.size())) > 0;) use(window.data(), size_t(got));
        close(fd);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string library = argc > 2 ? argv[2] : DVK_LIBRARY_FILE;
    const std::string fonts = library.substr(0, library.rfind('/') + 1) + "font";
    std::vector<std::string> names;
    if (DIR *dir = opendir(fonts.c_str())) {
        while (const dirent *e = readdir(dir))
            if (fnmatch(dvk::kFontPattern, e->d_name, 0) == 0) names.emplace_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "no font in %s\n", fonts.c_str());
        return 1;
    }

    std::printf("CPU ms in a fresh process, %d rounds\n%-14s %10s %10s %10s\n", rounds, "font", "bytes", "median",
                "best");
    Figure sum;
    for (const std::string &name : names) {
        struct stat st {};
        stat((fonts + "/" + name).c_str(), &st);
        const Figure f = measure(rounds, [&] {
            const int dfd = open(fonts.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool ok = dfd >= 0 && dvk::font_loader(dfd, name.c_str()) != nullptr;
            if (dfd >= 0) close(dfd);
            return ok;
        });
        if (f.median < 0) {
            std::fprintf(stderr, "%s refused\n", name.c_str());
            return 1;
        }
        sum.median += f.median;
        sum.best += f.best;
        std::printf("%-14s %10lld %10.2f %10.2f\n", name.c_str(), (long long)st.st_size, f.median, f.best);
    }
    std::printf("%-14s %10s %10.2f %10.2f\n", "sum", "", sum.median, sum.best);

    // The library load as a host does it; the attach loads every font.
    const Figure load = measure(rounds, [&] {
        void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        auto getVersion = reinterpret_cast<decltype(&DECODE_GetVersion)>(dlsym(lib, "DECODE_GetVersion"));
        char version[64] = {}, list[512] = {};
        return getVersion && getVersion(version, sizeof version, list, sizeof list) >= 0 &&
               std::string(list).size() > std::string("Font supported :").size();
    });
    if (load.median < 0) {
        std::fprintf(stderr, "the library did not load with its fonts\n");
        return 1;
    }
    std::printf("%-14s %10s %10.2f %10.2f\n", "library load", "", load.median, load.best);

    // The passes over the bytes alone, all fonts, each on what the one
    // before did (headers included: a few bytes more than the bodies).
    std::printf("passes over all files (%s SHA instructions, %s byte permutes)\n",
                dvk::Sha1UsesProcessorInstructions() ? "with" : "without",
                dvk::UnscrambleUsesVectors() ? "with" : "without");
    const std::pair<const char *, std::function<bool()>> passes[] = {
        {"read", [&] { return read_fonts(fonts, names, [](uint8_t *, size_t) {}); }},
        {"+ digest",
         [&] {
             dvk::Sha1Stream sha;
             return read_fonts(fonts, names, [&](uint8_t *p, size_t n) { sha.Update(p, n); });
         }},
        {"+ unscramble",
         [&] {
             dvk::Sha1Stream sha;
             return read_fonts(fonts, names, [&](uint8_t *p, size_t n) {
                 sha.Update(p, n);
                 dvk::UnscrambleBytes(p, n);
             });
         }},
    };
    for (const auto &[what, work] : passes) {
        const Figure f = measure(rounds, work);
        std::printf("%-14s %10s %10.2f %10.2f\n", what, "", f.median, f.best);
    }
    return 0;
}
