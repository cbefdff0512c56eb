#include "platform/standard_streams.hpp"

namespace kelvarin::platform {

void WriteStandardStreamsAsBytes() {}  // POSIX streams never translate line ends

}  // namespace kelvarin::platform
