// A program that waits a minute and ends: what a test gauge starts, to see
// that nothing a module starts outlives gaugehost.
#include <windows.h>

constexpr DWORD WaitMs = 60 * 1000;

int main() {
  Sleep(WaitMs);
  return 0;
}
