// Per-model translation of driver replies into API replies.  Codes a table
// does not list pass unchanged (0 and the decoder ranges included).
#ifndef QX_REPLY_TABLES_H
#define QX_REPLY_TABLES_H

#include <cstdint>

extern "C" {
int32_t ConvertiReply_Qx31(int32_t reply);
int32_t ConvertiReply_Qx120(int32_t reply);
int32_t ConvertiReply_Qx170(int32_t reply);
int32_t ConvertiReply_Qx220(int32_t reply);
int32_t ConvertiReply_Qx6xx(int32_t reply);
int32_t ConvertiReply_Qx900(int32_t reply);
}

// The QX6xx driver's ink-cartridge warning, which reaches the host as 16
// (as the QX170 answers); the driver's own 16 stays "already open" (5).
inline constexpr int32_t kQx6xxCartridgeWarning = 1016;

#endif // QX_REPLY_TABLES_H
