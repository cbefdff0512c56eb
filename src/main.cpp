#include "app/run.hpp"
#include "platform/environment.hpp"

int main(int argc, char** argv) {
  return kelvarin::app::Main(kelvarin::platform::ProcessArguments(argc, argv));
}
