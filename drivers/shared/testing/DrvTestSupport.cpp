/*
 * Gives driver tests simulated units, reference data and a second process. SimSelection hands the
 * units and scenario over in environment variables, then resets the USB backend. RecordTapped
 * keeps bytes as hex text for tests to read back or count, and FilterAnswer lets a test's function
 * change an answer in place; one mutex guards both. Other helpers read files, link a kit folder
 * with one library replaced, and paint zint's symbols into scan lines. OtherProcessHolds keeps a
 * reservation in a forked child until released.
 */
#include "DrvTestSupport.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "QxUsb.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_tapped;
std::function<void(uint8_t *, uint32_t)> g_filter;

} // namespace

std::string TestBinDir() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
}

// Bytes 0x1B and 0x40 give "1B 40": upper case, with a blank before every byte but the first.
// CountTapped compares whole strings, so its argument must be spelled this way.
std::string HexOf(const uint8_t *data, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    return s;
}

std::string NoBlanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

std::pair<int, int> JpegSize(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return {0, 0};
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    std::pair<int, int> size{0, 0};
    if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
        jpeg_start_decompress(&cinfo);
        std::vector<JSAMPLE> row(cinfo.output_width * cinfo.output_components);
        JSAMPROW rows[1] = {row.data()};
        // libjpeg wants every row read before jpeg_finish_decompress, so the rows go through one
        // reused buffer.
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, rows, 1);
        jpeg_finish_decompress(&cinfo);
        size = {static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height)};
    }
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return size;
}

std::vector<std::string> FileLines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Takes the text after each line's first blank; a line without one gives an empty string, so that
// entry i still belongs to line i.
std::vector<std::string> ManifestCodelines(const std::string &manifest) {
    std::vector<std::string> out;
    std::ifstream in(manifest);
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.find(' ');
        out.push_back(sp == std::string::npos ? std::string() : line.substr(sp + 1));
    }
    return out;
}

FARPROC SimLibraryEntry(const char *name) {
    HMODULE m = LoadLibraryA((TestBinDir() + "/QxSim.dll").c_str());
    return m != nullptr ? GetProcAddress(m, name) : nullptr;
}

std::vector<std::string> MetrixStandInCalls(const char *path) {
    HMODULE m = LoadLibraryA(path);
    auto take = m != nullptr ? reinterpret_cast<int32_t (*)(char *, int32_t)>(GetProcAddress(m, "StandInTakeCalls"))
                             : nullptr;
    std::vector<std::string> out;
    if (take == nullptr)
        return out;
    std::vector<char> text(1 << 16);
    take(text.data(), static_cast<int32_t>(text.size()));
    std::istringstream in(text.data());
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Fills `dir` with symbolic links to the kit's files, except `name`, which links to `replacement`.
// Errors are dropped, and an entry already there stays as it was.
void LinkKitWith(const std::string &dir, const std::string &name, const std::string &replacement) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const auto &e : std::filesystem::directory_iterator(TestBinDir(), ec))
        if (e.path().filename() != name)
            std::filesystem::create_symlink(e.path(), std::filesystem::path(dir) / e.path().filename(), ec);
    std::filesystem::create_symlink(replacement, std::filesystem::path(dir) / name, ec);
}

void PlaceKitWithMetrixStandIn(const std::string &dir, const char *path, const std::string &ini) {
    LinkKitWith(dir, "libDvkMetrix.so", path);
    std::ofstream(dir + "/QxApi.ini") << ini;
}

std::vector<std::vector<uint8_t>> ZintRows(const std::string &args) {
    std::vector<std::vector<uint8_t>> rows;
    const std::string cmd = "zint " + args + " --dump";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return rows;
    std::string dump;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        dump.append(buf, n);
    pclose(p);
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string hex;
        std::vector<uint8_t> row;
        // Four modules a hex digit: a row's last word may be one digit.
        while (words >> hex) {
            const unsigned v = std::stoul(hex, nullptr, 16);
            // The highest bit is the first module: "A" gives 1 0 1 0, and "F8" starts at bit 7 and
            // gives five ones, then three zeros.
            for (int b = 4 * static_cast<int>(hex.size()) - 1; b >= 0; --b)
                row.push_back((v >> b) & 1);
        }
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

void PaintModules(std::vector<uint8_t> &pixels, int linePixels, const std::vector<std::vector<uint8_t>> &rows,
                  int left, int top, int module, int rowHeight, uint8_t ink) {
    const size_t lines = pixels.size() / static_cast<size_t>(linePixels);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t m = 0; m < rows[r].size(); ++m) {
            if (rows[r][m] == 0)
                continue;
            for (int dy = 0; dy < rowHeight; ++dy)
                for (int dx = 0; dx < module; ++dx) {
                    const size_t line = static_cast<size_t>(left) + m * static_cast<size_t>(module) +
                                        static_cast<size_t>(dx);
                    const int k = linePixels - 1 - (top + static_cast<int>(r) * rowHeight + dy);
                    if (line < lines && k >= 0)
                        pixels[line * static_cast<size_t>(linePixels) + static_cast<size_t>(k)] = ink;
                }
        }
}

void RecordTapped(const uint8_t *data, size_t n) {
    std::string hex = HexOf(data, n);
    std::lock_guard<std::mutex> lock(g_lock);
    g_tapped.push_back(std::move(hex));
}

std::vector<std::string> Tapped() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_tapped;
}

void ClearTapped() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_tapped.clear();
}

size_t CountTapped(const std::string &hex) {
    std::lock_guard<std::mutex> lock(g_lock);
    size_t n = 0;
    for (const std::string &w : g_tapped)
        n += w == hex;
    return n;
}

void SetAnswerFilter(std::function<void(uint8_t *, uint32_t)> filter) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_filter = std::move(filter);
}

void FilterAnswer(uint8_t *answer, uint32_t length) {
    // The filter is called from a copy, outside the lock: the mutex is not recursive, so a filter
    // calling Tapped or SetAnswerFilter would otherwise deadlock. A filter replaced meanwhile may
    // still finish its call.
    std::function<void(uint8_t *, uint32_t)> filter;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        filter = g_filter;
    }
    if (filter)
        filter(answer, length);
}

void SimSelection::Select(const std::string &binDir, const char *models, const std::string &scenario,
                          const std::string &prefix) {
    QxUsbSetSimulatorFolder(binDir.c_str());
    setenv("QX_SIMULATOR", models, 1);
    unsetenv("QX_SIMULATOR_DOCUMENTS");
    if (scenario.empty()) {
        unsetenv("QX_SIMULATOR_SCENARIO");
    } else {
        path_ = testing::TempDir() + prefix + std::to_string(GetCurrentProcessId()) + ".txt";
        std::ofstream(path_) << scenario;
        setenv("QX_SIMULATOR_SCENARIO", path_.c_str(), 1);
    }
    // Comes last, so that the variables and the scenario file are in place before the backend is
    // used again.
    QxUsbResetBackend();
}

void SimSelection::Release() {
    QxUsbResetBackend();
    unsetenv("QX_SIMULATOR");
    unsetenv("QX_SIMULATOR_SCENARIO");
    if (!path_.empty())
        std::remove(path_.c_str());
    path_.clear();
}

OtherProcessHolds::~OtherProcessHolds() { Release(); }

// The child makes the reservation, answers 'y' or 'n' on `ready_`, then waits on `done_`, so that
// a live process goes on holding what it reserved. After an 'n' the child still waits for Release.
bool OtherProcessHolds::Take(const std::function<bool()> &reserve) {
    if (pipe(ready_) != 0 || pipe(done_) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        char byte = reserve() ? 'y' : 'n';
        (void)!write(ready_[1], &byte, 1);
        (void)!read(done_[0], &byte, 1);
        // Skips the exit handlers and static destructors inherited from the test process, which
        // belong to the parent.
        _exit(0);
    }
    child_ = child;
    char byte = 0;
    return read(ready_[0], &byte, 1) == 1 && byte == 'y';
}

bool OtherProcessHolds::Alive() const { return child_ > 0 && waitpid(child_, nullptr, WNOHANG) == 0; }

// The byte on `done_` ends the child's wait, and waitpid then collects it so that no zombie stays
// behind. False when there is no child to collect.
bool OtherProcessHolds::Release() {
    bool clean = false;
    if (child_ > 0) {
        (void)!write(done_[1], "x", 1);
        int status = 0;
        waitpid(child_, &status, 0);
        clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        child_ = -1;
    }
    for (int *fds : {ready_, done_})
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                close(fds[i]);
                // Marks the end as closed, so that the destructor's Release after an explicit one
                // closes nothing twice.
                fds[i] = -1;
            }
    return clean;
}
