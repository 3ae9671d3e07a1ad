// Every place (Ort) the connection component logs and, at level 0, passes on as
// OnErrorTransmitEvent. The serial component's own places are relayed unchanged
// (serial/SerialReports.h). The values are what logs know: never renumber one.
#pragma once

#include <cstdint>

namespace report {

// Converts to the std::uint32_t the reports carry.
enum ConnectionPlace : std::uint32_t {
  // Data to send without a connection and without AutoConnect. The same number as the
  // serial worker's short write (kSerialSchreibenUnvollstaendig): the log line's header
  // and text tell them apart.
  kVerbindungFehlt = 0x0011,
  // The connection came up (message).
  kVerbindungHergestellt = 0x2011,
  // The connection went down (message).
  kVerbindungAbgebaut = 0x2021,
  // The status poll found the send held (CTS, DSR, XOFF, ...).
  kVerbindungWartet = 0x2031,
  // A write ended short of its bytes.
  kVerbindungNichtAllesGesendet = 0x2041,
  // The settings were written (message).
  kVerbindungGespeichert = 0x2051,
  // The store failed while writing the settings.
  kVerbindungNichtGespeichert = 0x2052,
  // The settings were read (message).
  kVerbindungGeladen = 0x2061,
  // The store failed while reading the settings.
  kVerbindungNichtGeladen = 0x2062,
};

}  // namespace report
