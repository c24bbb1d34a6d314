// Every command and payload the driver can send, with the bytes that must
// reach the unit's command pipe, written out by hand from the command set.
#ifndef QX31_WIRE_CASES_H
#define QX31_WIRE_CASES_H

#include <functional>
#include <string>
#include <vector>

#include <cstdint>

struct WireCase {
    const char *name;
    std::function<void(uint16_t handle)> run;
    const char *expected; // first write on the command pipe
};

const std::vector<WireCase> &Qx31WireCases();
// A test name made of the case name.
std::string WireCaseName(const WireCase &c);

#endif
