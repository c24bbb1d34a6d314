// Routing tables of exports against the recording doubles: per export and
// stored model, the driver lines it makes and the reply it gives.
#ifndef QX_ROUTING_H
#define QX_ROUTING_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QxConnectionTable.h"
#include "QxFrame.h"
#include "QxServiceRecorders.h"

namespace routing {

// Handles of the test records: the fixed slots, the network IP unit at 20
// (network index 4) and the NetPod unit at 18 (network index 2, a QX170).
constexpr int kEth130 = 1300;  // model 130 reached through the network slot
constexpr int kModels[] = {31, 120, 121, 130, kEth130, 170, 171, 221, 600, 602, 901, 999};

inline SHORT HandleOf(int model) {
    switch (model) {
    case kEth130:
        return 20;
    case 999:
        return 18;
    default:
        return QxFixedSlot(static_cast<uint16_t>(model));
    }
}

inline void Connect(int model, int16_t scanMode = 0) {
    memset(ConnectionTable, 0, sizeof ConnectionTable);
    ConnectionRecord &r = ConnectionTable[HandleOf(model)];
    r.Connected = kRecordConnected;
    r.OpenCount = 1;
    r.Model = static_cast<uint16_t>(model == kEth130 ? 130 : model);
    r.NetModel = model == 999 ? 169 : 0;
    r.ScanMode = scanMode;
}

// Per model what a row expects: the recorded lines, joined by " | "; a
// leading '=' when the reply comes back untranslated, '^' when in the QX120
// table's terms; "!n" for an answer n without a call.  A partial row says
// nothing of the models it does not list; the others answer 0 without a
// call.
using Expect = std::map<int, std::string>;

// The doubles' reply: a code several tables translate (QX120, QX900: 19;
// QX220, QX6xx: 7).
constexpr int32_t kDriverReply = 13;

struct Row {
    const char *name;
    std::function<int32_t(SHORT)> call;
    Expect expect;
    bool partial = false;
    // 0 lets a run of one document go on past its start.
    int32_t driverReply = kDriverReply;
};

inline std::string Joined(const std::vector<std::string> &calls) {
    std::string joined;
    for (const std::string &c : calls)
        joined += (joined.empty() ? "" : " | ") + c;
    return joined;
}

inline void ExpectRows(const std::vector<Row> &rows, int16_t scanMode = 0) {
    ASSERT_NE(QxTranslateForModel(602, kDriverReply), kDriverReply);
    ASSERT_NE(QxTranslateForModel(120, kDriverReply), kDriverReply);
    for (const Row &row : rows) {
        for (int model : kModels) {
            SCOPED_TRACE(std::string(row.name) + " on model " + std::to_string(model));
            auto it = row.expect.find(model);
            if (row.partial && it == row.expect.end())
                continue;
            Connect(model, scanMode);
            rec::calls.clear();
            rec::reply = row.driverReply;
            const int32_t reply = row.call(HandleOf(model));
            const int stored = model == kEth130 ? 130 : model;
            if (it == row.expect.end()) {
                EXPECT_EQ(reply, 0);
                EXPECT_TRUE(rec::calls.empty()) << rec::calls[0];
                continue;
            }
            std::string line = it->second;
            if (line[0] == '!') {
                EXPECT_EQ(reply, std::stoi(line.substr(1)));
                EXPECT_TRUE(rec::calls.empty()) << rec::calls[0];
                continue;
            }
            const bool untranslated = line[0] == '=', inQx120Terms = line[0] == '^';
            if (untranslated || inQx120Terms)
                line.erase(0, 1);
            EXPECT_EQ(Joined(rec::calls), line);
            EXPECT_EQ(reply, inQx120Terms   ? QxTranslateForModel(120, row.driverReply)
                             : untranslated ? row.driverReply
                                            : QxTranslateForModel(static_cast<uint16_t>(stored), row.driverReply));
        }
    }
}

// A record of a code no model has (650 is accepted from hosts, never
// stored) and a closed record answer -1000 without a call.
inline void ExpectUnknownModelAndClosedHandleRefused(const std::vector<Row> &rows) {
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        memset(ConnectionTable, 0, sizeof ConnectionTable);
        ConnectionTable[12].Connected = kRecordConnected;
        ConnectionTable[12].Model = 650;
        rec::calls.clear();
        EXPECT_EQ(row.call(12), -1000);
        ConnectionTable[12].Connected = kRecordClosed;
        ConnectionTable[12].Model = 31;
        EXPECT_EQ(row.call(12), -1000);
        EXPECT_TRUE(rec::calls.empty());
    }
}

}  // namespace routing

#endif  // QX_ROUTING_H
