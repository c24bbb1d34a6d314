/*
 * Gives the tests a temporary folder and helpers to write and read files byte for byte. A Scratch
 * makes its folder when built, hands out full paths for what is written there, and removes the
 * whole tree at its end, so paths must not be used after it is gone. Streams are opened in binary,
 * which keeps CR LF and NUL bytes as they are.
 */
#include "FwTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fwtest {

Scratch::Scratch() {
    const char *tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/fwtest.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in NUL.
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    if (mkdtemp(b.data())) dir_ = b.data();
}

Scratch::~Scratch() {
    std::error_code ec;
    // The error code form reports a failed removal through ec instead of throwing from a
    // destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string Scratch::write(const std::string &name, const std::string &text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
}

std::string Scratch::writeLines(const std::string &name, const std::vector<std::string> &lines) const {
    std::string t;
    for (const auto &l : lines) t += l + "\r\n";
    return write(name, t);
}

std::string Read(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> Lines(const std::string &path) {
    std::string t = Read(path);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < t.size()) {
        size_t e = t.find('\n', pos);
        std::string l = t.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        if (e != std::string::npos) {
            // EXPECT rather than ASSERT, which can't be used in a function that returns a value. A
            // last line without LF skips this check.
            EXPECT_TRUE(!l.empty() && l.back() == '\r') << "line without CR LF: " << l;
            if (!l.empty() && l.back() == '\r') l.pop_back();
        }
        out.push_back(l);
        pos = e == std::string::npos ? t.size() : e + 1;
    }
    return out;
}

} // namespace fwtest
