// The simulated QX120 over USB: its command blocks and answers.
#pragma once

#include "SimScenario.h"
#include "SimUnit.h"

namespace qxsim {

constexpr uint8_t kQx120Status = 0x81;
constexpr uint8_t kQx120Command = 0x02;
constexpr uint8_t kQx120Data = 0x83;

class Qx120Unit final : public Unit {
public:
    Qx120Unit(int index, Scenario scenario);

protected:
    void handle(const std::vector<uint8_t> &block) override;
    void onReplug() override;

private:
    void status(uint8_t reply);
    void inquiry();
    void testUnit();
    void setWindow(const uint8_t *p, size_t n);
    void readData(const uint8_t *b, size_t n);

    Scenario scenario_;
    std::string product_;  // eight characters and the revision pair
    size_t statusBytes_ = 16;
    uint8_t config_[4] = {};
    uint8_t sense_ = 0;
    uint8_t statusBytes4_[4] = {};
    unsigned resets_ = 0;
};

}  // namespace qxsim
