// Every place (Ort) the protocol component reports as OnErrorAbortEvent. The connection's
// and serial component's places reach it relayed unchanged (connection/ConnectionReports.h,
// serial/SerialReports.h). The values are what logs and the error advice know: never
// renumber one.
#pragma once

#include <cstdint>

namespace report {

// Converts to the std::uint32_t the reports carry.
enum ProtocolPlace : std::uint32_t {
  // The store failed while writing the settings.
  kProtokollNichtGespeichert = 0x3012,
  // The store failed while reading the settings.
  kProtokollNichtGeladen = 0x3022,
  // 3964R
  // A telegram was given up after its repetitions.
  k3964RSendenNichtErfolgreich = 0x3030,
  // The peer left the send request (STX) unanswered.
  k3964RKeineAntwortSendewunsch = 0x3031,
  // 3964R-Plus
  // A telegram was given up after its repetitions.
  k3964RPSendenNichtErfolgreich = 0x3040,
  // The peer left the send request (STX) unanswered.
  k3964RPKeineAntwortSendewunsch = 0x3041,
  // The peer left the block mode request unanswered.
  k3964RPKeineAntwortToggleBlock = 0x3042,
  // The peer left a block telegram unanswered.
  k3964RPKeineAntwortBlockmodus = 0x3043,
};

}  // namespace report
