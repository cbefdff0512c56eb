#include <cstdio>

int main() {
  std::puts("kelvarin-collector");
  return 0;
}
