// The user messages seam: the application's three kinds of modal boxes.
//
// Texts are UTF-8; a carriage return breaks the line. Show() blocks the caller until the
// user answers; the implementation keeps serving the main loop meanwhile where the
// platform does (as a modal box's loop does). Main thread only.
#pragma once

#include <string>

namespace platform {

enum class MessageKind {
  Plain,         // OK button, the application title as caption
  Confirmation,  // OK and Cancel, question icon
  Error,         // error icon, a single Abort button
};

enum class MessageAnswer { Ok, Cancel, Abort };

class UserMessages {
 public:
  virtual ~UserMessages() = default;
  virtual MessageAnswer Show(MessageKind kind, const std::string& text) = 0;
};

}  // namespace platform
