// A scripted QX31 behind the link layer's pipe calls: every command write is
// recorded, status-pipe reads take canned answers (or a responder's), data
// pipe pieces are filled from a byte source or left to stall.
#ifndef QX31_FAKE_PIPES_H
#define QX31_FAKE_PIPES_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Qx31Link.h"

using Bytes = std::vector<uint8_t>;

struct FakeAnswer {
    Bytes bytes;
    uint32_t err = 0; // non-zero: the read fails with it
};

struct FakeUnit {
    // Every write on the command pipe, in order.
    std::vector<Bytes> writes;
    // The next writes fail with these Windows errors (0: succeeds).
    std::deque<uint32_t> writeErrors;
    // Status-pipe reads, in order; when empty the responder answers.
    std::deque<FakeAnswer> answers;
    std::function<FakeAnswer(const Bytes &lastCommand)> responder;
    int statusReads = 0;

    uint16_t openReply = 0;
    uint16_t winUsbReply = kQx31ReplyNotFound;
    int opens = 0;
    int winUsbOpens = 0;
    int closes = 0;
    std::vector<bool> statusReopens; // overlapped flag of each reopen

    // Data pipe.
    std::vector<uint32_t> posted; // length of each posted piece
    Bytes data;                   // what the unit sends on the data pipe
    std::set<size_t> stall;       // pieces that never complete
    std::map<size_t, uint32_t> pieceErrors;
    int dataCancels = 0;
    int statusCancels = 0;
    int released = 0;
};

// Installs a fresh fake behind the link layer (and removes it again).
FakeUnit &InstallFake();
void RemoveFake();

// Answers of the unit.
FakeAnswer AnswerBlock(uint8_t reply);
FakeAnswer TestUnitAnswer(uint8_t sense, uint8_t s0 = 0, uint8_t s1 = 0, uint8_t byte7 = 0, uint32_t front = 0);
FakeAnswer InquiryAnswer(const uint8_t config[4], const char *fwVersion);
// Answer blocks 0 for everything, test unit "ready".
FakeAnswer DefaultResponder(const Bytes &cmd);

// Opens the fake unit (inquiry answered with config and version).
uint16_t OpenFake(const uint8_t config[4] = nullptr, const char *fwVersion = "3.40    ");

std::string Hex(const Bytes &b);

#endif
