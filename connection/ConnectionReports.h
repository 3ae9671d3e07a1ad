// Every place (Ort) the connection component logs and, at level 0, passes on as
// OnErrorTransmitEvent. The serial component's own places are relayed unchanged
// (serial/SerialReports.h). The values are what logs know: never renumber one.
#pragma once

#include <cstdint>

namespace report {

// Data to send without a connection and without AutoConnect. The same number as the
// serial worker's short write (kSerialSchreibenUnvollstaendig): the log line's header
// and text tell them apart.
inline constexpr std::uint32_t kVerbindungFehlt = 0x0011;
// The connection came up (message).
inline constexpr std::uint32_t kVerbindungHergestellt = 0x2011;
// The connection went down (message).
inline constexpr std::uint32_t kVerbindungAbgebaut = 0x2021;
// The status poll found the send held (CTS, DSR, XOFF, ...).
inline constexpr std::uint32_t kVerbindungWartet = 0x2031;
// A write ended short of its bytes.
inline constexpr std::uint32_t kVerbindungNichtAllesGesendet = 0x2041;
// The settings were written (message).
inline constexpr std::uint32_t kVerbindungGespeichert = 0x2051;
// The store failed while writing the settings.
inline constexpr std::uint32_t kVerbindungNichtGespeichert = 0x2052;
// The settings were read (message).
inline constexpr std::uint32_t kVerbindungGeladen = 0x2061;
// The store failed while reading the settings.
inline constexpr std::uint32_t kVerbindungNichtGeladen = 0x2062;

}  // namespace report
