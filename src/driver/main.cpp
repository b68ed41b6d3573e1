#include <unistd.h>

#include <iostream>

#include "driver/driver.h"

int main(int argc, char** argv) {
    // Large reads and writes: the streams are not mixed with C stdio.
    std::ios::sync_with_stdio(false);
    vantrel::RunOptions options;
    options.output_is_terminal = isatty(STDOUT_FILENO) != 0;
    return vantrel::run(argc, argv, std::cin, std::cout, options);
}
