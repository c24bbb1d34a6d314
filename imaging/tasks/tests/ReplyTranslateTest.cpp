/*
 * Checks the functions that map one int32_t reply code to another, from a single table. A row
 * holds the function to call, an input and the expected result, and one loop calls through the
 * pointer, so covering a new case takes just a new row.
 */
#include <gtest/gtest.h>

#include "ReplyTranslate.h"

namespace {
struct Row {
    int32_t (*fn)(int32_t);
    int32_t in, out;
};
}  // namespace

TEST(ReplyTranslate, DecoderRanges) {
    // Many negative inputs are simply added to a base: -8 on -1100 gives -1108, and -11 on -1300
    // gives -1311. Other rows pin the exceptions: in ConvertiReplyMocrDecode -7 shares -1406 with
    // -6, and -37 becomes -1107 although its neighbour -36 stays at -1436.
    const Row rows[] = {
        {ConvertiReplyOcrDecode, 0, 0},       {ConvertiReplyOcrDecode, -1, -1101},
        {ConvertiReplyOcrDecode, -8, -1108},  {ConvertiReplyOcrDecode, -9, -1109},
        {ConvertiReplyBarcode, 0, 0},         {ConvertiReplyBarcode, -7, -1207},
        {ConvertiReplyBarcode, -9, -1209},    {ConvertiReplyDataMatrix, 0, 0},
        {ConvertiReplyDataMatrix, 1, 2},      {ConvertiReplyDataMatrix, -3, -1203},
        {ConvertiReplyQrCode, 1, 2},          {ConvertiReplyQrCode, -1, -1201},
        {ConvertiReplyQrCode, 0, 0},          {ConvertiReplyPdf417, -11, -1311},
        {ConvertiReplyPdf417, -21, -1321},    {ConvertiReplyPdf417, -1, -1301},
        {ConvertiReplyMicroHole, 0, 0},       {ConvertiReplyMicroHole, -90, -1106},
        {ConvertiReplyMicroHole, -1, -1501},  {ConvertiReplyMocrDecode, 0, 0},
        {ConvertiReplyMocrDecode, -1, -1401}, {ConvertiReplyMocrDecode, -4, -1404},
        {ConvertiReplyMocrDecode, -5, 2},     {ConvertiReplyMocrDecode, -6, -1406},
        {ConvertiReplyMocrDecode, -7, -1406}, {ConvertiReplyMocrDecode, -10, 15},
        {ConvertiReplyMocrDecode, -20, -1420}, {ConvertiReplyMocrDecode, -22, -1422},
        {ConvertiReplyMocrDecode, -31, -1101}, {ConvertiReplyMocrDecode, -35, -1105},
        {ConvertiReplyMocrDecode, -36, -1436}, {ConvertiReplyMocrDecode, -37, -1107},
        {ConvertiReplyMocrDecode, -38, -1108}, {ConvertiReplyMocrDecode, -1106, 15},
        {ConvertiReplyMocrDecode, 5, -1395},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.fn(r.in), r.out) << "input " << r.in;
}
