// A message service that records what it was asked to show and answers from a script:
// the window's and the console's boxes in tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/UserMessages.h"

namespace platform {

// Test double: records every box and answers from a script. Without a scripted answer a
// plain box answers Ok, a confirmation Ok and an error box Abort.
class RecordingMessages final : public UserMessages {
 public:
  struct Shown {
    MessageKind kind;
    std::string text;
  };

  MessageAnswer Show(MessageKind kind, const std::string& text) override {
    shown.push_back({kind, text});
    if (while_open) while_open(shown.back());
    if (!answers.empty()) {
      MessageAnswer answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    }
    return kind == MessageKind::Error ? MessageAnswer::Abort : MessageAnswer::Ok;
  }

  std::vector<Shown> shown;
  std::vector<MessageAnswer> answers;
  // Runs while the box is "open", so tests can deliver events a modal loop would.
  std::function<void(const Shown&)> while_open;
};

}  // namespace platform
