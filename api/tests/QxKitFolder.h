// The kit seen from a folder of its own, for programs that drive a network
// unit through the kit's exports.
#ifndef QX_KIT_FOLDER_H
#define QX_KIT_FOLDER_H

#include <filesystem>
#include <fstream>
#include <string>

// Links every library of `bin` into `dir` and writes the settings beside
// them: the network unit's plain link allowed and its CA file, which the
// simulated unit writes into `dir`, trusted. Settings are read from the
// library's own folder, so a child that loads this copy reads these.
// Answers false when the folder cannot be made.
inline bool MakeKitFolder(const std::string &dir, const std::string &bin) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return false;
    for (const auto &e : std::filesystem::directory_iterator(bin, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
            std::filesystem::create_symlink(e.path(), dir + "/" + name, ec);
    }
    std::ofstream(dir + "/QxApi.ini") << "[QX120]\nQx120ip_AllowPlain=True\nQx120ip_TlsCaFile=" << dir
                                      << "/ca.pem\n[NetPod]\nCAFile=" << dir << "/ca.pem\n";
    return !ec;
}

#endif
