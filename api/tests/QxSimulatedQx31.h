// The simulated QX31 behind the USB layer for the exports' tests: a feeder
// of clean cheques and the manifest of the codelines it printed.
#ifndef QX_SIMULATED_QX31_H
#define QX_SIMULATED_QX31_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "QxApi.h"
#include "QxUsb.h"
#include "QxWin.h"

inline std::string QxTestBinDir() {
    const char *d = std::getenv("QX_BIN_DIR");
    return d != nullptr ? d : ".";
}

class SimulatedQx31 {
public:
    // tag keeps the manifests of test programs that run at once apart.
    void Select(int documents, const char *tag) {
        manifest_ = testing::TempDir() + tag + "_manifest_" + std::to_string(GetCurrentProcessId()) + ".txt";
        std::remove(manifest_.c_str());
        QxUsbSetSimulatorFolder(QxTestBinDir().c_str());
        setenv("QX_SIMULATOR", "QX31", 1);
        setenv("QX_SIMULATOR_DOCUMENTS", std::to_string(documents).c_str(), 1);
        setenv("QX_SIMULATOR_MANIFEST", manifest_.c_str(), 1);
        unsetenv("QX_SIMULATOR_SCENARIO");
        QxUsbResetBackend();
    }

    // Select, then QXConnect of the QX31 into slot 0; skips the test when
    // the QX31 driver is not in this build.
    void SelectAndConnect(int documents, const char *tag) {
        Select(documents, tag);
        SHORT h = 99;
        int32_t reply = QXConnect(nullptr, nullptr, 31, &h);
        if (reply == QX_INVALID_CONNECTION)
            GTEST_SKIP() << "the QX31 driver is not in this build";
        ASSERT_EQ(reply, 0);
        ASSERT_EQ(h, 0);
    }

    void Release() {
        QxUsbResetBackend();
        unsetenv("QX_SIMULATOR");
        unsetenv("QX_SIMULATOR_DOCUMENTS");
        unsetenv("QX_SIMULATOR_MANIFEST");
        std::remove(manifest_.c_str());
    }

    // The codelines printed so far, one per fed document.
    std::vector<std::string> Manifest() const {
        std::vector<std::string> codelines;
        std::ifstream in(manifest_);
        std::string line;
        while (std::getline(in, line))
            if (size_t blank = line.find(' '); blank != std::string::npos)
                codelines.push_back(line.substr(blank + 1));
        return codelines;
    }

private:
    std::string manifest_;
};

#endif // QX_SIMULATED_QX31_H
