// The library's routines against a simulated unit: every command block the
// driver writes is recorded as hex text.
#ifndef DVK_SERVICE_SUPPORT_H
#define DVK_SERVICE_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

std::vector<std::string> Written();
void ClearWritten();
// Blocks that start with the given hex text.
std::vector<std::string> WrittenStarting(const std::string &prefix);

class ServiceSim : public ::testing::Test {
protected:
    // QX_SIMULATOR = model, the scenario text (empty: ten cheques).
    void StartUnit(const char *model, const std::string &scenario);
    void TearDown() override;
    std::string path_;
};

#endif
