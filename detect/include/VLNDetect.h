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
 * - Detection runs one probe thread per port; DetectCallback is called on
 *   those threads, several at once, also after VLNDetectAsync_Stop has
 *   returned (each probe finishes the step it is in). A callback must therefore
 *   be safe to call from several threads and must not rely on the stop to
 *   silence it. The library frees nothing a late probe thread still uses.
 * - The still checks replace the engine's receive callback while they run
 *   (at most 6 s): the program's receive path sees nothing meanwhile.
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

/* Called once per engine run, on the engine's reader or writer thread, when
 * the port itself fails: the device went away (a USB port unplugged) or the
 * other side hung up. Every chunk received before the failure has been
 * delivered first. error is the system's error number (EIO for a hang-up).
 * A phone that merely falls silent is no failure of the port. */
typedef void (*CommFailureCallback)(int error);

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
/* Sets the failure callback for the runs started from now on (null: none) and
 * returns the one it replaces. */
VLN_API CommFailureCallback Comm_SetFailureCallback(CommFailureCallback callback);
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
/* Returns 1 when the driver has sent everything queued for output. A line
 * held by flow control fails it (0, the rest of the output dropped) once the
 * port's write time-out has passed, or, without one, once no byte has left for
 * 10 s. */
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

/* ---- Phone detection --------------------------------------------------- */

/* Detection flags (DetectedPhone.flags). The start of a run takes bits 25 to 31
 * from its caller; discovery sets bits 0, 6 and 7 per port; the probe sets the
 * rest. */
#define DF_INFRARED 0x00000001u        /* the infrared port */
#define DF_ACCEPTED 0x00000008u        /* the callback accepted the phone (event 128) */
#define DF_KDOBJ 0x00000010u           /* the phone answered "+KDOBJ?" with a value */
#define DF_NO_STATUS_LINES 0x00000040u /* the port has no usable modem-status lines */
#define DF_USB 0x00000080u             /* a USB phone port (cdc_acm) */
#define DF_SERVICE_WAKE 0x02000000u    /* send the service-mode wake-up before the binary request */
#define DF_SERVICE_PROBE 0x04000000u   /* probe only for a phone in service mode */
#define DF_AUTOBAUD_PROBE 0x08000000u  /* probe only with the autobaud sync byte; no infrared port */
#define DF_PORT_REMOVED 0x10000000u    /* the port went away during the run */
#define DF_DELAY_INFRARED 0x20000000u  /* wait 10 s before probing the infrared port */
#define DF_KEEP_OPEN 0x40000000u       /* on event 128 the port stays open for the acceptor */
#define DF_REPEAT 0x80000000u          /* probe again every 500 ms until accepted or stopped */

/* Detection events: the first argument of DetectCallback. */
#define DE_PROBE_START 0    /* the probe thread starts, before the port is opened */
#define DE_PORT_NOT_FOUND 1 /* the device does not exist */
#define DE_PORT_BUSY 2      /* another process holds the port */
#define DE_PORT_ERROR                                                                     \
    3                            /* opening failed otherwise; openError says why (EACCES: \
                                  * the user may not open serial ports, see openError) */
#define DE_PORT_REMOVED 4        /* the port has gone away (after the probe's pass) */
#define DE_LINES_CTS_DSR 48      /* line test: CTS and DSR on, RING and carrier off */
#define DE_LINES_RING_RLSD 49    /* line test: RING or carrier detect on */
#define DE_LINES_NONE 50         /* line test: no status line on */
#define DE_LINES_DSR_ONLY 51     /* line test: only DSR on */
#define DE_LINES_RTS_FOLLOWED 52 /* line test: CTS went off with RTS, DSR stayed on */
#define DE_LINES_OTHER 53        /* line test: any other combination */
#define DE_LINES_DTR_FOLLOWED 64 /* line test: DSR went off with DTR, CTS stayed on */
#define DE_TRY_SPEED 80          /* a speed is about to be tried; settings.baudRate holds it */
#define DE_LINES_FIXED 81        /* line test: the lines follow neither RTS nor DTR */
#define DE_SPEED_SET 96          /* the phone took "AT+KIPR=115200" */
#define DE_NO_SIM 97             /* no SIM in the phone */
#define DE_NO_DIALOGUE 98        /* a write failed or the phone answered out of turn */
#define DE_PIN_NEEDED 99         /* the SIM waits for a PIN; pinState says which */
#define DE_BINARY_IDENT 110      /* binary identification only (no AT); frame holds it */
#define DE_BINARY_FRAME 111      /* a data frame answered the binary request; frame holds it */
#define DE_IDENTITY                                                                   \
    112                    /* manufacturer, version, model and IMEI are known, or the \
                            * SIM step got no usable answer */
#define DE_AT_FAILED 113   /* the identity commands were not answered as expected */
#define DE_SERVICE_ACK 114 /* a phone answered the service-mode wake-up */
#define DE_PHONE_READY 128 /* identified, SIM ready: nonzero from the callback accepts */

/* DetectedPhone.settings: the line settings the probe writes to the port. */
#define VLN_DTR_CONTROL_DISABLE 0
#define VLN_DTR_CONTROL_ENABLE 1
#define VLN_DTR_CONTROL_HANDSHAKE 2
#define VLN_RTS_CONTROL_DISABLE 0
#define VLN_RTS_CONTROL_ENABLE 1
#define VLN_RTS_CONTROL_HANDSHAKE 2
#define VLN_RTS_CONTROL_TOGGLE 3

typedef struct VLNLineSettings {
    uint32_t baudRate;   /* the speed being tried; after event 128 the speed found */
    uint8_t outxCtsFlow; /* CTS output flow control */
    uint8_t outxDsrFlow; /* DSR output flow control (recorded; Linux has no form of it) */
    uint8_t dtrControl;  /* VLN_DTR_CONTROL_* */
    uint8_t rtsControl;  /* VLN_RTS_CONTROL_* */
} VLNLineSettings;

typedef struct DetectedPhone DetectedPhone;

/* Called on a probe thread, by several probes at once. For every event but 128,
 * nonzero stops all detection; for 128, nonzero accepts the phone (and stops all
 * detection). */
typedef int32_t (*DetectCallback)(int32_t event, DetectedPhone *phone);

/* What a probe knows of the phone on its port. The record belongs to the
 * library and is valid during the callback only; so are the texts marked
 * borrowed and the frame: a callback that keeps anything copies it. */
struct DetectedPhone {
    const char *displayName;  /* the port's name for the user ("IrDA" for infrared) */
    const char *devicePath;   /* the path opened, e.g. /dev/ttyACM0 */
    DetectCallback callback;  /* the run's callback */
    VLNPort handle;           /* the open port, VLN_INVALID_PORT when closed */
    VLNLineSettings settings; /* as last written to the port */
    uint32_t flags;           /* DF_* */
    const char *model;        /* borrowed: "+CGMM" answer, or null */
    const char *version;      /* borrowed: software version; "" until read; null before the first speed */
    const char *imei;         /* borrowed: exactly 15 decimal digits, or null */
    int32_t kdobjValue;       /* the "+KDOBJ: " number; 0 when refused */
    uint32_t userValue;       /* as given to the start of the run */
    int32_t pinState;         /* 0 READY, 1 SIM PIN and others, 2 PH-SIM PIN, 3 PH-NET PIN */
    uint32_t line;            /* telephony line: always 0 on this platform */
    const char *manufacturer; /* borrowed: "+CGMI" answer, or null */
    const char *imsi;         /* borrowed: "+CIMI" answer beginning with a digit, or null */
    const uint8_t *frame;     /* borrowed: the last binary frame (events 110, 111) */
    int32_t frameLength;
    /* The errno of a failed open (events 1 to 3), else 0. EACCES (or EPERM) with
     * event 3 means the user lacks the right to open serial ports: on most
     * systems, membership of the group that owns the device (usually "dialout"),
     * which takes effect at the next login. */
    int32_t openError;
};

/* Called on a still-check thread: first with -1 (nonzero skips the check), then,
 * unless skipped, with 1 (the phone answered with the IMEI) or 0 (it did not
 * within 6 s). */
typedef int32_t (*StillCallback)(int32_t value);

/* Device changes, for VLNDetectAsync_DeviceChange. The library feeds it itself
 * while a run started by VLNDetectAsync is active (udev events, or a watch on
 * /dev and a periodic rescan of the ports where udev does not run). */
#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEQUERYREMOVE 0x8001
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002
#define DBT_DEVICEREMOVEPENDING 0x8003
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVICETYPESPECIFIC 0x8005
#define DBT_DEVTYP_DEVNODE 1
#define DBT_DEVTYP_PORT 3

typedef struct VLNDeviceHeader {
    uint32_t size;       /* of the whole record */
    uint32_t deviceType; /* DBT_DEVTYP_* */
    uint32_t reserved;
} VLNDeviceHeader;

/* Starts one probe thread per candidate port: the serial ports in
 * /sys/class/tty, the infrared port unless flags has DF_AUTOBAUD_PROBE, and the
 * paths in the environment variable PHONORA_EXTRA_PORTS (colon-separated) that
 * exist. Only bits 25 to 31 of flags are used. Returns at once. */
VLN_API void VLNDetectAsync(uint32_t flags, DetectCallback callback, uint32_t userValue);
/* VLNDetectAsync, then waits until the run stops (1) or timeoutMs passes (0;
 * the run is then stopped). */
VLN_API int VLNDetect(uint32_t flags, DetectCallback callback, uint32_t timeoutMs, uint32_t userValue);
/* One probe on one path; flags bits 0, 6 and 7 say what kind of port it is.
 * Returns 1. */
VLN_API int VLNDetectOneAsync(const char *devicePath, uint32_t flags, DetectCallback callback,
                              uint32_t userValue);
VLN_API int VLNDetectOne(const char *devicePath, uint32_t flags, DetectCallback callback, uint32_t timeoutMs,
                         uint32_t userValue);
/* Stops the run without waiting: each probe ends after the step it is in, and
 * its events may still reach the callback after this returns. */
VLN_API void VLNDetectAsync_Stop(void);
/* A device came or went: new ports get a probe, probes of vanished ports end
 * with event 4. Ignored while no run is active. Returns 1. */
VLN_API int VLNDetectAsync_DeviceChange(uint32_t event, const VLNDeviceHeader *header);

/* Still-there checks of the phone on the running engine, by its IMEI (15
 * digits). One check at a time; a second one waits for the first. The waiting
 * forms take up to 6 s. The asynchronous forms use the IMEI text in place: it
 * must stay valid until the callback has had the result. */
VLN_API int VLNDetect_Still(const char *imei);
VLN_API void VLNDetect_StillAsync(const char *imei, StillCallback callback);
VLN_API int VLNDetect_ATStill(const char *imei);
VLN_API void VLNDetect_ATStillAsync(const char *imei, StillCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* VLNDETECT_H */
