/*
 * Builds the German one-line description of a port from its PortFacts: a phrase chosen by the
 * port's kind, followed by where it was found. Parts are joined with ", ", and empty parts drop
 * out.
 */
#include "util/PortText.h"

#include <vector>

namespace {

// Empty parts are skipped without a separator, so {"", "a", "b"} gives "a, b" and all-empty input
// gives "".
std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

std::string UsbText(const platform::PortFacts& facts) {
  std::string product = facts.product;
  // Many products repeat the maker's name; say it once.
  if (!facts.maker.empty() && product.starts_with(facts.maker)) product.erase(0, facts.maker.size());
  while (!product.empty() && product.front() == ' ') product.erase(0, 1);
  std::string name = facts.maker;
  if (!product.empty()) name += (name.empty() ? "" : " ") + product;
  // With no maker and no product the name falls back to "USB-Gerät". The USB part is never
  // dropped, because its prefix keeps it non-empty even when usb_id is empty.
  return Join({name.empty() ? "USB-Gerät" : name,
               facts.serial.empty() ? "" : "Seriennummer " + facts.serial, "USB " + facts.usb_id});
}

std::string WithDriver(std::string what, const std::string& driver) {
  return driver.empty() ? what : what + " (" + driver + ")";
}

}  // namespace

std::string DescribePort(const platform::PortFacts& facts) {
  using Kind = platform::PortFacts::Kind;
  std::string what;
  switch (facts.kind) {
    case Kind::Unknown:
      // Returns before found_as is used, so an unknown kind gives an empty text even when found_as
      // is set.
      return {};
    case Kind::PseudoTerminal:
      what = "Pseudo-Terminal";
      break;
    case Kind::Usb:
      what = UsbText(facts);
      break;
    case Kind::BoardUart:
      what = WithDriver("serielle Schnittstelle der Hauptplatine", facts.driver);
      break;
    case Kind::Serial:
      what = WithDriver("serielle Schnittstelle", facts.driver);
      break;
  }
  return Join({what, facts.found_as});
}

std::string DescribePort(const std::string& path) {
  return DescribePort(platform::ExaminePort(path));
}
