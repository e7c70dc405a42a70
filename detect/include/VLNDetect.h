/*
 * VLNDetect: the serial link to a phone and the detection of phones on the
 * machine's ports.
 *
 * Contract
 * - A port handle is a file descriptor; VLN_INVALID_PORT (-1) means none.
 * - Functions return 1 for success and 0 for failure unless stated otherwise;
 *   nothing is thrown across this interface.
 * - Callbacks run on the library's own threads (the engine's reader thread for
 *   CommReceiveCallback). The bytes they receive are valid during the call only.
 *
 * Threads
 * - Comm_Start and Comm_Stop must not run at the same time; every other Comm_
 *   function may be called from any thread.
 * - Comm_Send and its variants only queue: they never wait for the line. The
 *   writer thread sends queued blocks in the order they were queued.
 * - ModemSend / ModemRecv / ModemRecvTimeout / ChangeKIPRSpeed block the calling
 *   thread. They may run on several ports at once (one thread per port) but
 *   never on the port the engine runs on: its reader takes every byte.
 * - Comm_Sent and Comm_Errors are updated by the engine's threads; read them
 *   with an atomic load (__atomic_load_n) when another thread may be writing.
 */
#ifndef VLNDETECT_H
#define VLNDETECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VLNDETECT_BUILDING)
#define VLN_API __attribute__((visibility("default")))
#else
#define VLN_API
#endif

typedef int VLNPort;
#define VLN_INVALID_PORT (-1)

/* ---- Serial port engine ------------------------------------------------ */

/* Called on the reader thread with 1 to 4096 received bytes. Nonzero keeps the
 * reader running; zero ends it for good (sending still works). */
typedef int32_t (*CommReceiveCallback)(const uint8_t *bytes, uint32_t count);

/* Line-error bits accumulated in Comm_Errors. */
#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u

/* Bytes handed to the port driver by the writer thread since the library was
 * loaded (wraps around; callers may set it, e.g. to 0 before an upload). */
VLN_API extern uint32_t Comm_Sent;
/* OR of every line-error word seen since the library was loaded; never reset. */
VLN_API extern uint32_t Comm_Errors;

/* Starts the reader and writer threads on an open port. telephonyLine is kept
 * for the interface and is always 0 on this platform. 1 when running; 0 when
 * already running or the start failed. */
VLN_API int Comm_Start(VLNPort port, CommReceiveCallback callback, uint32_t telephonyLine);
/* Stops both threads (waiting up to 10 s for each); closes the port when
 * closePort is nonzero. 0 when the engine was not running. */
VLN_API int Comm_Stop(int closePort);
/* Queues a copy of the bytes for the writer. A zero-length send returns 1 and
 * writes nothing. 0 when nothing could be queued (no writer thread). */
VLN_API int Comm_Send(const void *bytes, int length);
VLN_API int Comm_SendString(const char *text);
/* The text, then one carriage return as a second block (no line feed). */
VLN_API int Comm_SendLine(const char *text);
/* Abandon pending writes / reads on the port and empty its queue. */
VLN_API int Comm_PurgeTX(VLNPort port);
VLN_API int Comm_PurgeRX(VLNPort port);
VLN_API int Comm_ChangeDTR(VLNPort port, int on);
/* rate 0 leaves the port untouched. */
VLN_API void Comm_SetBaudRate(VLNPort port, int rate);
VLN_API int Comm_GetBaudRate(VLNPort port);
/* Returns when the driver has sent everything queued for output. */
VLN_API int Comm_FlushBuffers(VLNPort port);
/* Comm_Sent minus the bytes still in the engine port's output queue. */
VLN_API int Comm_GetSentCounter(void);

/* ---- Modem exchange ---------------------------------------------------- */

typedef enum ModemResult {
    MR_TIMEOUT = 0,     /* nothing complete arrived in time */
    MR_LINE = 1,        /* one text line, NUL-terminated, without its line end */
    MR_REPLY_FRAME = 2, /* one reply frame; the buffer holds its data bytes */
    MR_DATA_FRAME = 3,  /* one data frame, from its kind byte (0x80) on */
    MR_NOISE = 4        /* stray control bytes, then silence */
} ModemResult;

VLN_API int ModemSend(VLNPort port, const void *bytes, int length);
/* buffer must hold at least 4 bytes. *length (may be null) receives the line
 * length, the reply frame's data length or the data frame's count. */
VLN_API ModemResult ModemRecvTimeout(VLNPort port, uint8_t *buffer, int size, int *length,
                                     uint32_t timeoutMs);
/* ModemRecvTimeout with 2000 ms. */
VLN_API ModemResult ModemRecv(VLNPort port, uint8_t *buffer, int size, int *length);
/* Asks the phone to change speed ("AT+KIPR=<rate>") and, once it confirms,
 * moves the port to that speed (rate 0: the port is left as it is). */
VLN_API int ChangeKIPRSpeed(VLNPort port, int rate);

#ifdef __cplusplus
}
#endif

#endif /* VLNDETECT_H */
