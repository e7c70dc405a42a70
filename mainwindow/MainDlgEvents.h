// Events posted to the main dialog, all with the identifier 10008. Other
// threads reach the dialog only through these (queued with wxQueueEvent) and
// through the main-thread service (app/MainThread.h).
//
//   ConnectionShownEvent     GetInt(): 1 shows the phone view, 0 the port list
//   RestartDetectionEvent    GetInt(): kRetryDetection when connectionLock was
//                            busy: the dialog tries again after a short pause
// and, for the phone connection (which fills in their contents):
//   StatusEvent, PhoneLostEvent, RestartDetectionEvent, RestartStillTimerEvent,
//   CapabilitiesReadyEvent
#pragma once

#include <wx/event.h>

constexpr int kMainDialogEventId = 10008;
constexpr int kRetryDetection = 1;

wxDECLARE_EVENT(StatusEvent, wxThreadEvent);
wxDECLARE_EVENT(ConnectionShownEvent, wxThreadEvent);
wxDECLARE_EVENT(PhoneLostEvent, wxThreadEvent);
wxDECLARE_EVENT(RestartDetectionEvent, wxThreadEvent);
wxDECLARE_EVENT(RestartStillTimerEvent, wxThreadEvent);
wxDECLARE_EVENT(CapabilitiesReadyEvent, wxThreadEvent);
