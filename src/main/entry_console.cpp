/*
 * Starts the shared program as the console build and returns its exit code.
 */
#include "main/program.hpp"

int main(int argc, char **argv) { return sorvendale::program_main(argc, argv, sorvendale::BuildKind::console); }
