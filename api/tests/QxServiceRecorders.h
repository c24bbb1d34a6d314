// Recording doubles of every model's operation table: each member keeps
// its name and its exact arguments as text ("170.Beep(w,3,100,50)") and
// answers the reply the test chose.
#ifndef QX_SERVICE_RECORDERS_H
#define QX_SERVICE_RECORDERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "services/QxDriverTable.h"

namespace rec {

extern std::vector<std::string> calls;
extern int32_t reply;
// The 170 double's firmware text and "older than 1.25" flag.
extern const char *qx170Firmware;
extern int32_t qx170Before125;

// Known pointers print as their names, others as "p"; hWnd kWnd as "w".
void Name(const void *p, const char *name);
void ClearNames();
extern HWND const kWnd;

std::string Text(const void *p);

template <class T>
std::string Arg(T v) {
    if constexpr (std::is_same_v<T, char>) {
        return std::string("'") + v + "'";
    } else if constexpr (std::is_floating_point_v<T>) {
        char b[32];
        snprintf(b, sizeof b, "%g", static_cast<double>(v));
        return b;
    } else if constexpr (std::is_pointer_v<T>) {
        return Text(reinterpret_cast<const void *>(v));
    } else {
        return std::to_string(static_cast<long long>(v));
    }
}

template <int Tag, auto Member, class Sig>
struct Rec;

template <int Tag, auto Member, class R, class... P>
struct Rec<Tag, Member, R (*)(P...)> {
    static inline const char *name = "?";
    static R Fn(P... p) {
        std::string s = name;
        s += '(';
        bool first = true;
        ((s += (first ? "" : ","), s += Arg(p), first = false), ...);
        s += ')';
        calls.push_back(s);
        if constexpr (!std::is_void_v<R>)
            return static_cast<R>(reply);
    }
};

// Registers every table with recorders (embedded drivers for 121, 221,
// 600 included), and takes them out again.
void RegisterAll();
void UnregisterAll();

// Handles of the test records: the fixed slots, the network IP unit at 20
// (index 4) and the NetPod unit at 18 (index 2).
constexpr int kEth130 = 1300;  // model 130 reached through the network slot
constexpr int kModels[] = {31, 120, 121, 130, kEth130, 170, 171, 221, 600, 602, 901, 999};
SHORT HandleOf(int model);
// Empties the connection table and connects the record of model alone.
void Connect(int model);

}  // namespace rec

#endif  // QX_SERVICE_RECORDERS_H
