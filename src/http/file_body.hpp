// A request body read from a file for every attempt, so an upload never holds the file in
// memory. Only a file the agent wrote is read: a link or a file someone else made fails with
// platform::kErrUntrusted. The size is fixed when the body is made; a file that has shrunk since
// fails the attempt that finds it out. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "http/message.hpp"

namespace kelvarin::http {

Result<std::shared_ptr<const BodySource>> FileBody(const std::string& path);

}  // namespace kelvarin::http
