// Every place (Ort) the serial port component reports through OnProcessError, with the
// situation it stands for. The values are what logs and the error advice know: never
// renumber one. The worker thread reports the first group; 0x1111 comes from either thread,
// every other place from the main thread.
#pragma once

#include <cstdint>

namespace report {

// Worker thread
// A write ended with fewer bytes than handed in.
inline constexpr std::uint32_t kSerialSchreibenUnvollstaendig = 0x0011;
// A write outlasted its write time-out and was given up.
inline constexpr std::uint32_t kSerialSchreibenTimeout = 0x0012;
// The event wait could not be started.
inline constexpr std::uint32_t kSerialWaitComEvent = 0x0031;
// A pending read was aborted.
inline constexpr std::uint32_t kSerialLesenAbgebrochen = 0x0041;
// A pending read ended in another failure (warning).
inline constexpr std::uint32_t kSerialLesenErgebnis = 0x0042;
// The status poll could not read the modem lines.
inline constexpr std::uint32_t kSerialModemstatus = 0x0051;
// The status poll could not read the line's errors and counters.
inline constexpr std::uint32_t kSerialClearCommError = 0x0052;
// Waiting for a read and an event failed.
inline constexpr std::uint32_t kSerialWarteLesenUndEvent = 0x0061;
// Waiting for a read alone failed.
inline constexpr std::uint32_t kSerialWarteLesen = 0x0062;
// Waiting for an event alone failed.
inline constexpr std::uint32_t kSerialWarteEvent = 0x0063;
// Starting a read failed.
inline constexpr std::uint32_t kSerialDatenLesen = 0x0211;
// The end of a write could not be asked.
inline constexpr std::uint32_t kSerialSchreibergebnis = 0x25E6;

// Line settings
// XONLimDiv above 100 was cut to 100 (warning).
inline constexpr std::uint32_t kSerialXONLimDiv = 0x1011;
// XOFFLimDiv above 100 was cut to 100 (warning).
inline constexpr std::uint32_t kSerialXOFFLimDiv = 0x1021;
// A new receive queue size was refused.
inline constexpr std::uint32_t kSerialRxQueuesize = 0x1031;
// A new send queue size was refused.
inline constexpr std::uint32_t kSerialTxQueuesize = 0x1041;
// RTS could not be raised.
inline constexpr std::uint32_t kSerialRTSSetzen = 0x1051;
// RTS could not be dropped (also while closing).
inline constexpr std::uint32_t kSerialRTSLoeschen = 0x1052;
// DTR could not be raised.
inline constexpr std::uint32_t kSerialDTRSetzen = 0x1061;
// DTR could not be dropped (also while closing).
inline constexpr std::uint32_t kSerialDTRLoeschen = 0x1062;
// A break could not be started.
inline constexpr std::uint32_t kSerialBREAKSetzen = 0x1071;
// A break could not be ended.
inline constexpr std::uint32_t kSerialBREAKLoeschen = 0x1072;
// An operation slot could not be reset (either thread).
inline constexpr std::uint32_t kSerialOverlappedReset = 0x1111;
// The port's line settings could not be read.
inline constexpr std::uint32_t kSerialCommStateLesen = 0x1121;
// The port's time-outs could not be set.
inline constexpr std::uint32_t kSerialCommTimeouts = 0x1122;
// The port refused the line settings.
inline constexpr std::uint32_t kSerialCommStateSetzen = 0x1123;

// Opening and closing
// Closing the port begins (message).
inline constexpr std::uint32_t kSerialDeaktivierung = 0x1131;
// Closing could not clear the event mask.
inline constexpr std::uint32_t kSerialDeaktivieren = 0x1132;
// The worker was still busy after the closing wait (warning).
inline constexpr std::uint32_t kSerialThreadLaeuft = 0x1133;
// Closing could not purge the queues.
inline constexpr std::uint32_t kSerialQueuesLoeschen = 0x1134;
// The port handle could not be closed.
inline constexpr std::uint32_t kSerialSchliessen = 0x1135;
// Opening the port begins (message).
inline constexpr std::uint32_t kSerialNeustart = 0x1136;
// The opened port refused the queue sizes.
inline constexpr std::uint32_t kSerialQueuesizeOeffnen = 0x1137;
// The port did not open.
inline constexpr std::uint32_t kSerialOeffnen = 0x1138;
// The opened port refused the event mask.
inline constexpr std::uint32_t kSerialEventMaske = 0x1141;

// Send path and queues
// A send was refused: one is still in progress (message).
inline constexpr std::uint32_t kSerialSendetNoch = 0x1151;
// The write time-out of a send could not be set.
inline constexpr std::uint32_t kSerialSendeTimeout = 0x1152;
// A write failed at once.
inline constexpr std::uint32_t kSerialDatenSchreiben = 0x1153;
// The receive queue could not be purged.
inline constexpr std::uint32_t kSerialRxDLeeren = 0x1161;
// The send queue could not be purged.
inline constexpr std::uint32_t kSerialTxDLeeren = 0x1171;

// Settings
// The settings were written (message).
inline constexpr std::uint32_t kSerialGespeichert = 0x1201;
// The store failed while writing the settings.
inline constexpr std::uint32_t kSerialNichtGespeichert = 0x1202;
// The settings were read (message).
inline constexpr std::uint32_t kSerialGeladen = 0x1211;
// The store failed while reading the settings.
inline constexpr std::uint32_t kSerialNichtGeladen = 0x1212;

}  // namespace report
