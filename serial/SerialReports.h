// Every place (Ort) the serial port component reports through OnProcessError, with the
// situation it stands for. The values are what logs and the error advice know: never
// renumber one. The worker thread reports the first group; 0x1111 comes from either thread,
// every other place from the main thread.
#pragma once

#include <cstdint>

namespace report {

// Converts to the std::uint32_t the reports carry.
enum SerialPlace : std::uint32_t {
  // Worker thread
  // A write ended with fewer bytes than handed in.
  kSerialSchreibenUnvollstaendig = 0x0011,
  // A write outlasted its write time-out and was given up.
  kSerialSchreibenTimeout = 0x0012,
  // The event wait could not be started.
  kSerialWaitComEvent = 0x0031,
  // A pending read was aborted.
  kSerialLesenAbgebrochen = 0x0041,
  // A pending read ended in another failure (warning).
  kSerialLesenErgebnis = 0x0042,
  // The status poll could not read the modem lines.
  kSerialModemstatus = 0x0051,
  // The status poll could not read the line's errors and counters.
  kSerialClearCommError = 0x0052,
  // Waiting for a read and an event failed.
  kSerialWarteLesenUndEvent = 0x0061,
  // Waiting for a read alone failed.
  kSerialWarteLesen = 0x0062,
  // Waiting for an event alone failed.
  kSerialWarteEvent = 0x0063,
  // Starting a read failed.
  kSerialDatenLesen = 0x0211,
  // The end of a write could not be asked.
  kSerialSchreibergebnis = 0x25E6,

  // Line settings
  // XONLimDiv above 100 was cut to 100 (warning).
  kSerialXONLimDiv = 0x1011,
  // XOFFLimDiv above 100 was cut to 100 (warning).
  kSerialXOFFLimDiv = 0x1021,
  // A new receive queue size was refused.
  kSerialRxQueuesize = 0x1031,
  // A new send queue size was refused.
  kSerialTxQueuesize = 0x1041,
  // RTS could not be raised.
  kSerialRTSSetzen = 0x1051,
  // RTS could not be dropped (also while closing).
  kSerialRTSLoeschen = 0x1052,
  // DTR could not be raised.
  kSerialDTRSetzen = 0x1061,
  // DTR could not be dropped (also while closing).
  kSerialDTRLoeschen = 0x1062,
  // A break could not be started.
  kSerialBREAKSetzen = 0x1071,
  // A break could not be ended.
  kSerialBREAKLoeschen = 0x1072,
  // An operation slot could not be reset (either thread).
  kSerialOverlappedReset = 0x1111,
  // The port's line settings could not be read.
  kSerialCommStateLesen = 0x1121,
  // The port's time-outs could not be set.
  kSerialCommTimeouts = 0x1122,
  // The port refused the line settings.
  kSerialCommStateSetzen = 0x1123,

  // Opening and closing
  // Closing the port begins (message).
  kSerialDeaktivierung = 0x1131,
  // Closing could not clear the event mask.
  kSerialDeaktivieren = 0x1132,
  // The worker was still busy after the closing wait (warning).
  kSerialThreadLaeuft = 0x1133,
  // Closing could not purge the queues.
  kSerialQueuesLoeschen = 0x1134,
  // The port handle could not be closed.
  kSerialSchliessen = 0x1135,
  // Opening the port begins (message).
  kSerialNeustart = 0x1136,
  // The opened port refused the queue sizes.
  kSerialQueuesizeOeffnen = 0x1137,
  // The port did not open.
  kSerialOeffnen = 0x1138,
  // The opened port refused the event mask.
  kSerialEventMaske = 0x1141,

  // Send path and queues
  // A send was refused: one is still in progress (message).
  kSerialSendetNoch = 0x1151,
  // The write time-out of a send could not be set.
  kSerialSendeTimeout = 0x1152,
  // A write failed at once.
  kSerialDatenSchreiben = 0x1153,
  // The receive queue could not be purged.
  kSerialRxDLeeren = 0x1161,
  // The send queue could not be purged.
  kSerialTxDLeeren = 0x1171,

  // Settings
  // The settings were written (message).
  kSerialGespeichert = 0x1201,
  // The store failed while writing the settings.
  kSerialNichtGespeichert = 0x1202,
  // The settings were read (message).
  kSerialGeladen = 0x1211,
  // The store failed while reading the settings.
  kSerialNichtGeladen = 0x1212,
};

}  // namespace report
