/*
 * Runs app::Main while `streams` is alive and returns its result as exit code.
 */
#include "app/run.hpp"
#include "platform/environment.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  const kelvarin::platform::StandardStreams streams;
  return kelvarin::app::Main(kelvarin::platform::ProcessArguments(argc, argv));
}
