#include <iostream>

#include "driver/driver.h"

int main(int argc, char** argv) { return vantrel::run(argc, argv, std::cin, std::cout); }
