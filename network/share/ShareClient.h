// The network-sharing client: a QX170 attached to another PC, reached with
// model code 171.  Every call takes the client's connection number first
// and answers a 16-bit reply: -1 no such connection, -3 connection closed
// (or broken), -2 a failed send or short answer, else the server's reply.
//
// The link is plain TCP without authentication: the protocol has no room
// for either, so it belongs on a network the sharing PC trusts.
#ifndef QX_SHARE_CLIENT_H
#define QX_SHARE_CLIENT_H

#include <cstdint>

#include "QxWinTypes.h"

namespace qxshare {

int16_t ETH_Open(const char *address, uint16_t port, int16_t value, uint16_t *connection);
int16_t ETH_Close(uint16_t connection);
int16_t ETH_AutoDocHandle(uint16_t connection, int16_t Stamp, int16_t Validate, int16_t CodeLine, int16_t ScanMode,
                          int16_t Feeder, int16_t Sorter, int16_t NumDocument, int16_t ClearBlack, char Side,
                          int16_t SaveImage, int16_t WaitTimeout, int16_t Beep, int32_t Quality, int16_t pos_x,
                          int16_t pos_y, int16_t sizeW, int16_t sizeH);
int16_t ETH_DocHandle(uint16_t connection, int16_t Stamp, int16_t Validate, int16_t CodeLine, char Side,
                      int16_t ScanMode, int16_t Feeder, int16_t Sorter, int16_t WaitTimeout, int16_t Beep,
                      int16_t ScanDocType);
int16_t ETH_GetDocData(uint16_t connection, char Side, int16_t ScanMode, int16_t SaveImage, int16_t FileFormat,
                       const char *BaseName, int32_t Quality, int32_t SaveMode, int32_t PageNumber,
                       char *CodelineHW, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                       HANDLE *BackImage2, char *FilenameFront, char *FilenameBack, char *FilenameFront2,
                       char *FilenameBack2, int32_t *Flag);
int16_t ETHShr_GetDocData(uint16_t connection, char Side, int16_t ScanMode, char *CodelineHW, void *null1,
                          void *null2, void *null3, void *null4);
// The same two calls with the record's place in the run (from 1) in
// *NrDoc when given: what the kit hands the host as NrDoc.  0 for the
// run's end (replies 1 and 10) and for a call that took no record.
int16_t ETH_GetDocDataNumbered(uint16_t connection, char Side, int16_t ScanMode, int16_t SaveImage,
                               int16_t FileFormat, const char *BaseName, int32_t Quality, int32_t SaveMode,
                               int32_t PageNumber, char *CodelineHW, HANDLE *FrontImage, HANDLE *BackImage,
                               HANDLE *FrontImage2, HANDLE *BackImage2, char *FilenameFront, char *FilenameBack,
                               char *FilenameFront2, char *FilenameBack2, int32_t *Flag, int32_t *NrDoc);
int16_t ETHShr_GetDocDataNumbered(uint16_t connection, char Side, int16_t ScanMode, char *CodelineHW,
                                  int32_t *NrDoc);
int16_t ETH_ReadCodeline(uint16_t connection, char *Codeline, int16_t *Length);
int16_t ETH_ReadImage(uint16_t connection, int16_t ClearBlack, char Side, int16_t ScanMode, HANDLE *FrontImage,
                      HANDLE *BackImage, HANDLE *FrontImage2, HANDLE *BackImage2);
int16_t ETH_Identify(uint16_t connection, BYTE *Configuration, char *t1, char *t2, char *t3, char *t6, char *t4,
                     char *t5);
int16_t ETH_LoadString(uint16_t connection, char Format, int16_t Length, const char *String);
int16_t ETH_ConfigDoubleLeafingAndDocLength(uint16_t connection, int32_t Type, int32_t Value, int32_t DocMin,
                                            int32_t DocMax);
int16_t ETH_ReadHistory(uint16_t connection, void *Buffer, int32_t Count);
int16_t ETH_ClearHistory(uint16_t connection);
int16_t ETH_Reserve(uint16_t connection, int32_t Timeout);
int16_t ETH_Release(uint16_t connection);
int16_t ETH_Reset(uint16_t connection, char ResetType);
int16_t ETH_PeripheralStatus(uint16_t connection, BYTE *SenseKey, BYTE *StatusBytes);

// SalvataggioImmagini for the sharing client's documents: files named
// base + "%04d" counter + FF/BB/FN/BN + extension; a run replaces the
// files it names (through a new file and a rename: a link at the name is
// replaced, not followed), as the NetPod client does.  0 or
// the first writer's failure; -49 for a name that does not fit the
// caller's 260-byte buffers.
int32_t SalvataggioImmagini(int16_t ScanMode, int16_t SaveImage, char Side, int16_t FileFormat, const char *BaseName,
                            int32_t Quality, int32_t SaveMode, int32_t PageNumber, uint16_t counter, HANDLE front,
                            HANDLE rear, HANDLE front2, HANDLE rear2, char *nameFront, char *nameRear,
                            char *nameFront2, char *nameRear2);

} // namespace qxshare

#endif // QX_SHARE_CLIENT_H
