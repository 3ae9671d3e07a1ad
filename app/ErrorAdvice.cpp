/*
 * Chooses the one advice line for a run's end. A device that did not answer (a time-out, or an
 * error report from one of the 3964R/3964RP send or no-answer places) gets the same line on every
 * platform; a failed port opening goes to the platform's OpeningAdvice with the device path;
 * anything else gets none.
 */
#include "app/ErrorAdvice.h"

#include "protocol/T3964RProzedur.h"
#include "serial/SerialReports.h"
#include "serial/TDaVevureRez.h"
#include "util/ComPortList.h"

namespace {

constexpr std::uint32_t kOpeningFailed = report::kSerialOeffnen;

std::string Listed(const std::vector<std::string>& ports) {
  std::string text;
  // Joins with commas: {"COM3", "COM4"} gives "COM3, COM4".
  for (const std::string& port : ports) text += (text.empty() ? "" : ", ") + port;
  return text;
}

bool NoAnswer(RunResult result, std::uint32_t place) {
  if (result == RunResult::TimeOut) return true;
  if (result != RunResult::ErrorReport) return false;
  using namespace report;
  for (std::uint32_t p : {k3964RSendenNichtErfolgreich, k3964RKeineAntwortSendewunsch,
                          k3964RPSendenNichtErfolgreich, k3964RPKeineAntwortSendewunsch,
                          k3964RPKeineAntwortToggleBlock, k3964RPKeineAntwortBlockmodus})
    if (place == p) return true;
  return false;
}

}  // namespace

std::string PortsThatExist(const AdviceSources& sources) {
  // The sources' list when one is given, else the system's.
  const std::vector<std::string> ports = sources.ports ? sources.ports() : GetComPortList();
  if (ports.empty())
    return "Es ist kein serieller Port vorhanden: ist das Gerät bzw. der USB-Adapter "
           "angeschlossen?";
  return "Vorhandene Ports: " + Listed(ports) + ".";
}

std::string ErrorAdvice(RunResult result, std::uint32_t place, std::uint32_t code,
                        const std::string& port, const AdviceSources& sources) {
  if (NoAnswer(result, place))
    return "Hinweis: Das Gerät antwortet nicht. Ist es eingeschaltet und im Flashmodus, und "
           "steckt das Kabel am gewählten Port?";
  // The no-answer check runs first, so a time-out never reaches the opening advice.
  if (result != RunResult::ErrorReport || place != kOpeningFailed) return {};
  return OpeningAdvice(code, port, ComPortDevicePath(port), sources);
}

std::string ErrorAdvice(TZORurerizudor& form, const AdviceSources& sources) {
  return ErrorAdvice(form.LastResult(), form.ErrorPlace(), form.ErrorCode(),
                     form.DaVevureRez1().ComPort(), sources);
}
