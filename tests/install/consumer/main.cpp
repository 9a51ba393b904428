// Calls the installed driver's editor functions: "D" "100" is address 100, "D" "x" none.
#include <vantrel.h>

#include <cstdio>

int main() {
  const int good = AddrStringToInt(QStringLiteral("D"), QStringLiteral("100"));
  const int bad = AddrStringToInt(QStringLiteral("D"), QStringLiteral("x"));
  std::printf("D100 %d, Dx %d\n", good, bad);
  return good == 100 && bad == -1 ? 0 : 1;
}
