// Placeholder until the reference-file module lands.
#include "vantorel/util/console.h"
int main() {
    vantorel::console::print("start-up check");
    return 0;
}
