// Standard output and error carry exactly the bytes written: on Windows the C runtime would
// otherwise turn every "\n" into CRLF. Call once at the start of main.
#pragma once

namespace kelvarin::platform {

void WriteStandardStreamsAsBytes();

}  // namespace kelvarin::platform
