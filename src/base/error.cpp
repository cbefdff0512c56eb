/*
 * Builds chains of errors, each wrapper owning its cause, and searches them from the outermost
 * error inwards.
 */
#include "base/error.hpp"

namespace kelvarin {

Error Wrap(std::string_view context, Error cause) {
  std::string message;
  message.reserve(context.size() + 2 + cause.Message().size());
  message.append(context).append(": ").append(cause.Message());
  // The text was copied out of cause above, so moving cause away now loses nothing.
  return WrapWithMessage(std::move(message), std::move(cause));
}

Error WrapWithMessage(std::string message, Error cause) {
  Error err(std::move(message));
  err.cause_ = std::make_shared<const Error>(std::move(cause));
  return err;
}

bool Is(const Error& err, const ErrorKind& kind) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Kind() == &kind) return true;
  }
  return false;
}

}  // namespace kelvarin
