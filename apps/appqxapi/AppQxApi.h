// What the command modes of AppQxApi share: how a call and its reply are
// printed, and how the program's own refusals differ from the kit's.
#pragma once

#include <cstdint>
#include <string>

namespace appqxapi {

// " (text)" of the demo's table for a reply, "" for 0.
std::string Meaning(int32_t reply);

// "call -> reply (text)  extra"; answers the reply.
int32_t Print(const std::string &call, int32_t reply, const std::string &extra = std::string());

// A refusal of AppQxApi itself, never a kit reply: "command: why" on
// stderr; answers kRefused.
constexpr int32_t kRefused = -1;
int32_t Refuse(const std::string &command, const std::string &why);

// The model code in text when QXConnect takes it; otherwise the refusal is
// printed for command and -1 answered.
long ModelCode(const std::string &text, const std::string &command);

// QXConnect of model, its reply printed, and below a refusal the reason
// the reply's text cannot give: the lock folder that shut this user out,
// or for a NetPod unit what its network link answered.
int32_t ConnectAndSay(long model, int16_t *hConnect);

}  // namespace appqxapi
